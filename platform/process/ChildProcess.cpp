/*
 * Starts, watches and ends child programs. Start builds argv and envp before fork so the child
 * only uses ready arrays, then waits on a close-on-exec pipe: a successful exec closes the child's
 * end and the parent reads end of file, while any failure before or at exec writes a message into
 * it. Running reaps the child without blocking and kills its process group once it has exited.
 * WaitForExit polls Running, Stop escalates from a signal to SIGKILL, and the destructor stops the
 * child with SIGTERM and two seconds of grace.
 */
#include "process/ChildProcess.h"

#include "process/Pipe.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <linux/close_range.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace platform::process {

namespace {

[[noreturn]] void Fail(int report, const char* step)
{
    // errno is saved before snprintf and strerror can change it; the child then exits with 127.
    const int failure = errno;
    char message[256];
    const int length = std::snprintf(message, sizeof message, "%s: %s", step, std::strerror(failure));
    if (length > 0)
        (void)!::write(report, message, static_cast<std::size_t>(length));
    ::_exit(127);
}

// Runs in the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void BecomeChild(char* const* argv, char* const* envp, const ChildOptions& options, int report)
{
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Ignored signals and the blocked mask survive exec, so they are reset here; otherwise a child
    // would start with, for example, SIGPIPE ignored when the service ignores it.
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE, SIGCHLD})
        ::signal(signal, SIG_DFL);
    // Standard input is always /dev/null; only stdout and stderr can go to the caller's
    // descriptor.
    const int devNull = ::open("/dev/null", O_RDWR);
    const int errors = options.standardError >= 0 ? options.standardError : devNull;
    ::dup2(devNull, STDIN_FILENO);
    ::dup2(errors, STDOUT_FILENO);
    ::dup2(errors, STDERR_FILENO);
    if (options.runAs) {
        // Order matters: setgroups and setgid need privilege that setuid gives up, so they come
        // first, and the supplementary groups shrink to this one group.
        const gid_t groups[] = {options.runAs->gid};
        if (::setgroups(1, groups) != 0 || ::setgid(options.runAs->gid) != 0)
            Fail(report, "setgid");
        if (::setuid(options.runAs->uid) != 0)
            Fail(report, "setuid");
        ::umask(007);
    }
    // Set after the drop, which clears it.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // Its own process group, so what it leaves behind when it dies can be ended with it.
    ::setpgid(0, 0);
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execve(argv[0], argv, envp);
    Fail(report, argv[0]);
}

} // namespace

std::optional<Account> LookUpAccount(const std::string& user, const std::string& groupName)
{
    passwd entry{}, *found = nullptr;
    char buffer[4096];
    // Only pw_uid and pw_gid are copied out before the group lookup reuses `buffer`.
    if (::getpwnam_r(user.c_str(), &entry, buffer, sizeof buffer, &found) != 0 || !found)
        return std::nullopt;
    Account account{found->pw_uid, found->pw_gid};
    struct group groupEntry{}, *groupFound = nullptr;
    if (::getgrnam_r(groupName.c_str(), &groupEntry, buffer, sizeof buffer, &groupFound) != 0 || !groupFound)
        return std::nullopt;
    account.gid = groupFound->gr_gid;
    return account;
}

std::optional<Account> LookUpAccount(const std::string& user)
{
    passwd entry{}, *found = nullptr;
    char buffer[4096];
    if (::getpwnam_r(user.c_str(), &entry, buffer, sizeof buffer, &found) != 0 || !found)
        return std::nullopt;
    return Account{found->pw_uid, found->pw_gid};
}

int RunAndWait(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    // Fewer than two entries means no program path was given, only the terminating null.
    if (argv.size() < 2 || ::posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    // Retries a wait cut short by a signal; any other failure gives -1.
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ChildProcess::~ChildProcess() { Stop(SIGTERM, std::chrono::seconds(2)); }

bool ChildProcess::Start(const std::vector<std::string>& arguments, const ChildOptions& options, std::string& error)
{
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // The caller's variables come first in envp, ahead of the inherited ones.
    std::vector<std::string> environment = options.environment;
    for (char** variable = environ; *variable; ++variable)
        environment.emplace_back(*variable);
    std::vector<char*> envp;
    for (const std::string& variable : environment)
        envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(nullptr);

    platform::process::Pipe report;
    if (!report.Valid()) {
        error = "cannot make a pipe";
        return false;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        error = std::strerror(errno);
        return false;
    }
    if (child == 0)
        BecomeChild(argv.data(), envp.data(), options, report.Write());
    // The parent must close its own write end, or the read below would never see end of file.
    report.CloseWrite();
    char message[256];
    ssize_t got;
    while ((got = ::read(report.Read(), message, sizeof message)) < 0 && errno == EINTR) {
    }
    pid_ = child;
    exitCode_ = -1;
    // A message means the child failed and will exit with 127; pid_ is already set so WaitForExit
    // can reap it.
    if (got > 0) {
        error.assign(message, static_cast<std::size_t>(got));
        WaitForExit(std::chrono::seconds(1));
        return false;
    }
    return true;
}

bool ChildProcess::Running()
{
    if (pid_ <= 0)
        return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        // nginx's workers outlive a master that was killed, still holding its ports and serving
        // its old configuration; they go with it.
        ::kill(-pid_, SIGKILL);
        pid_ = -1;
        // A child ended by a signal leaves -1.
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return false;
    }
    return true;
}

void ChildProcess::Signal(int signal) const
{
    if (pid_ > 0)
        ::kill(pid_, signal);
}

bool ChildProcess::WaitForExit(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (Running()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void ChildProcess::Stop(int signal, std::chrono::milliseconds grace)
{
    if (!Running())
        return;
    Signal(signal);
    if (WaitForExit(grace))
        return;
    Signal(SIGKILL);
    WaitForExit(std::chrono::seconds(5));
}

} // namespace platform::process
