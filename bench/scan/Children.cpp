/*
 * Runs the peers' programs as child processes, each prefixed with nice and, when the bench runs as
 * root, with runuser to the account `nobody`. ServerChild forks and executes a long-running server
 * with its output appended to a log, and its destructor stops the server with SIGTERM, then
 * SIGKILL. RunCommand runs a command to its end through RunProgram and throws when the exit code
 * is above the allowed limit. HandToPeers changes the owner of a tree to the same account so the
 * dropped children can write in it. WaitForSocket polls a Unix socket only while the server it
 * waits for is still running.
 */
#include "Children.h"

#include "support/RunProgram.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <pwd.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace scanbench {

namespace {

constexpr const char* PeerAccount = "nobody";

std::vector<std::string> Niced(std::vector<std::string> command)
{
    // Puts "/usr/bin/nice -n 10" in front of the command. Because execv does not search PATH, the
    // first word must be an absolute path.
    command.insert(command.begin(), {"/usr/bin/nice", "-n", "10"});
    return command;
}

// The program a command runs, past runuser's words.
std::string ProgramName(const std::vector<std::string>& command)
{
    // For example, {"/usr/sbin/runuser", "-u", "nobody", "--", "prog"} gives "prog". A command
    // with no "--", or with "--" as its last word, gives its first word.
    const auto dashes = std::find(command.begin(), command.end(), "--");
    return dashes != command.end() && dashes + 1 != command.end() ? *(dashes + 1) : command.front();
}

} // namespace

std::vector<std::string> AsPeer(std::vector<std::string> command)
{
    // Only an effective user id of 0 adds the runuser words; otherwise the command is returned
    // unchanged.
    if (::geteuid() == 0)
        command.insert(command.begin(), {"/usr/sbin/runuser", "-u", PeerAccount, "--"});
    return command;
}

void HandToPeers(const std::filesystem::path& tree)
{
    if (::geteuid() != 0)
        return;
    const passwd* account = ::getpwnam(PeerAccount);
    if (account == nullptr)
        throw std::runtime_error(std::string("no account ") + PeerAccount);
    auto give = [&](const std::filesystem::path& path) {
        // lchown changes the owner of a symbolic link itself rather than its target. The first
        // path that cannot be changed throws, leaving the entries before it already changed.
        if (::lchown(path.c_str(), account->pw_uid, account->pw_gid) != 0)
            throw std::runtime_error("cannot hand " + path.string() + " to " + PeerAccount);
    };
    give(tree);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tree))
        give(entry.path());
}

ServerChild::ServerChild(const std::vector<std::string>& command, const std::filesystem::path& log)
{
    // argv points into `words`, which is not changed again and outlives the exec in the child.
    const auto words = Niced(command);
    std::vector<char*> argv;
    for (const std::string& word : words)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    // O_CLOEXEC closes this descriptor at exec, while the dup2 copies made in the child have no
    // such flag, so the log stays open as stdout and stderr only.
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (out < 0)
        throw std::runtime_error("cannot write " + log.string());
    pid_ = ::fork();
    if (pid_ == 0) {
        // A bench stopped by a signal takes its servers with it (runuser passes this on).
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
        // Standard input comes from /dev/null, so a server never reads from the bench's terminal.
        const int in = ::open("/dev/null", O_RDONLY);
        ::dup2(in, STDIN_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out);
    // The parent closes the log on both paths before checking the fork result, so a failed fork
    // does not leak the descriptor.
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
}

ServerChild::~ServerChild()
{
    // pid_ is not positive when the fork failed or when Running has already reaped the child.
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    // Polls 300 times at 50 ms, giving the server up to 15 seconds to exit after SIGTERM before
    // SIGKILL. Either path ends by reaping the child, so no zombie is left behind.
    for (int i = 0; i < 300; ++i) {
        if (::waitpid(pid_, &status, WNOHANG) == pid_)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
}

bool ServerChild::Running()
{
    int status = 0;
    // Once the child has exited, it is reaped and pid_ becomes -1, so later calls and the
    // destructor leave it alone.
    if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_)
        pid_ = -1;
    return pid_ > 0;
}

std::string RunCommand(const std::vector<std::string>& command, int highestSuccess)
{
    const auto words = Niced(command);
    const auto result = testsupport::RunProgram(words.front(), {words.begin() + 1, words.end()});
    // Exit codes from 0 to highestSuccess count as success. The message names the program past
    // nice and runuser and keeps at most 2,000 characters of its error output.
    if (result.exitCode < 0 || result.exitCode > highestSuccess)
        throw std::runtime_error(ProgramName(command) + " failed (" + std::to_string(result.exitCode) + "): " + result.err.substr(0, 2000));
    return result.out;
}

bool WaitForSocket(const std::filesystem::path& path, int seconds, ServerChild& server)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // Gives up early once the server has exited, so a server that died does not cost the full
    // wait.
    while (std::chrono::steady_clock::now() < until && server.Running()) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // A path longer than sun_path is cut to fit.
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        const bool accepted = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        if (accepted)
            return true;
        // Each attempt uses a fresh socket, closed at once whether or not it connected, with a
        // pause of 200 ms between attempts.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}

} // namespace scanbench
