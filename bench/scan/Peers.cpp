/*
 * Lays the messages out as .eml files and drives two comparison filters as child processes.
 * SpamAssassin runs on a private site configuration taught with sa-learn and is asked through a
 * spamd Unix socket, one SPAMD connection per message, from several threads at once. Bogofilter is
 * taught and asked through its command line in batches, and its verdicts are read back from its
 * verbose output and matched to the files by path. Caught on SpamAssassinPeer needs Start to have
 * run first, since it connects to the socket Start waits for.
 */
#include "Peers.h"

#include "Children.h"
#include "Concurrently.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace scanbench {

namespace {

namespace fs = std::filesystem;

// Command lines stay far below the kernel's limit.
constexpr std::size_t FilesPerCommand = 400;

// Binary mode keeps the message bytes unchanged; checking the stream after the write catches both
// a failed open and a failed write.
void WriteFile(const fs::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

// One SPAMD protocol conversation: CHECK one message, read whether it is spam.
bool AskSpamd(const fs::path& socket, const std::string& text, bool& spam)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // snprintf bounds the copy to sun_path and always terminates it.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        // A refused connection counts as unanswered, and `spam` is left as the caller set it.
        return false;
    }
    // Content-length counts the message alone, not the request line or headers; a 1200-byte
    // message gives "Content-length: 1200".
    const std::string request = "CHECK SPAMC/1.5\r\nContent-length: " + std::to_string(text.size()) + "\r\n\r\n" + text;
    std::size_t sent = 0;
    // send may take only part of the request, so it loops until all of it is sent. MSG_NOSIGNAL
    // turns a closed peer into an error that stops the loop instead of a SIGPIPE.
    while (sent < request.size()) {
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    // With the write side shut, the reply is read until spamd closes the connection.
    std::string reply;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        reply.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    // The Spam header comes after the status line, so it is sought after a CRLF, as in "Spam: True
    // ; 7.2 / 5.0".
    const auto line = reply.find("\r\nSpam: ");
    // A partial send, a reply not starting with the SPAMD/ status line, or a missing Spam header
    // all count as unanswered.
    if (sent != request.size() || reply.rfind("SPAMD/", 0) != 0 || line == std::string::npos)
        return false;
    // line + 8 skips the CRLF and "Spam: " (2 + 6 characters) to reach the word True or False.
    spam = reply.compare(line + 8, 4, "True") == 0;
    return true;
}

} // namespace

// Only Kind::Spam goes to spam/; every other kind goes to ham/. `all` keeps the order of
// `messages`, so verdicts asked for `all` line up with that list. A repeated name overwrites the
// earlier file but is still listed twice.
MessageFiles::MessageFiles(const fs::path& folder, const std::vector<const Message*>& messages)
{
    fs::create_directories(folder / "spam");
    fs::create_directories(folder / "ham");
    for (const Message* message : messages) {
        const bool isSpam = message->kind == Kind::Spam;
        const fs::path path = folder / (isSpam ? "spam" : "ham") / (message->name + ".eml");
        WriteFile(path, message->text);
        (isSpam ? spam : ham).push_back(path);
        all.push_back(path);
    }
}

// Each system site file except local.cf is linked in, so the plugin lists stay the system's while
// this folder's local.cf replaces its settings. create_symlink throws if the folder was already
// set up.
SpamAssassinPeer::SpamAssassinPeer(const fs::path& folder) : folder_(folder)
{
    // Debian's site configuration (its plugin lists) with our own local.cf: Bayes on, learning only
    // from what we teach, its data in our folder.
    fs::create_directories(folder / "site");
    fs::create_directories(folder / "bayes");
    for (const auto& entry : fs::directory_iterator("/etc/spamassassin"))
        if (entry.path().filename() != "local.cf")
            fs::create_symlink(entry.path(), folder / "site" / entry.path().filename());
    WriteFile(folder / "site/local.cf", "use_bayes 1\nbayes_auto_learn 0\nbayes_path " + (folder / "bayes/bayes").string() +
                                            "\nbayes_file_mode 0700\nskip_rbl_checks 1\n");
    HandToPeers(folder);
}

SpamAssassinPeer::~SpamAssassinPeer() = default;

// sa-learn and spamd both get the same site path, so they read the same local.cf and therefore the
// same Bayes files.
std::vector<std::string> SpamAssassinPeer::Command(const std::string& program) const
{
    return {program, "-L", "--siteconfigpath=" + (folder_ / "site").string()};
}

void SpamAssassinPeer::Learn(const MessageFiles& training) const
{
    // Spam is taught first and then ham, each in one sa-learn call with --no-sync. The single
    // --sync at the end folds the journal into the database once.
    for (const auto& [flag, files] : {std::pair{"--spam", &training.spam}, std::pair{"--ham", &training.ham}}) {
        auto command = Command("/usr/bin/sa-learn");
        command.push_back(flag);
        command.push_back("--no-sync");
        for (const fs::path& file : *files)
            command.push_back(file.string());
        RunCommand(AsPeer(command));
    }
    auto sync = Command("/usr/bin/sa-learn");
    sync.push_back("--sync");
    RunCommand(AsPeer(sync));
}

// -x turns off per-user configuration and -H points the home at the folder. Setting both the
// minimum and the maximum fixes spamd at exactly three children.
void SpamAssassinPeer::Start()
{
    auto command = Command("/usr/sbin/spamd");
    for (const std::string& option : std::vector<std::string>{"-x", "--socketpath=" + (folder_ / "spamd.sock").string(), "--max-children=3", "--min-children=3",
                               "-H" + folder_.string(), "-s", "stderr", "--pidfile=" + (folder_ / "spamd.pid").string()})
        command.push_back(option);
    spamd_ = std::make_unique<ServerChild>(AsPeer(command), folder_ / "spamd.log");
    if (!WaitForSocket(folder_ / "spamd.sock", 300, *spamd_))
        throw std::runtime_error("spamd did not start; see " + (folder_ / "spamd.log").string());
}

// The flags are char rather than bool, because vector<bool> packs its bits and writes to
// neighbouring entries from different threads would race.
std::vector<bool> SpamAssassinPeer::Caught(const std::vector<const Message*>& messages, int concurrency, std::size_t& failures) const
{
    std::vector<char> caught(messages.size(), 0), answered(messages.size(), 0);
    const fs::path socket = folder_ / "spamd.sock";
    // The outer lambda builds the task. No client object is needed here, because AskSpamd opens
    // its own connection for each message.
    Concurrently(messages.size(), concurrency, [&] {
        return [&](std::size_t index) {
            bool spam = false;
            answered[index] = AskSpamd(socket, messages[index]->text, spam);
            caught[index] = spam;
        };
    });
    // Counts the messages whose AskSpamd returned false. Their caught entry stays 0, since `spam`
    // starts out false.
    failures = static_cast<std::size_t>(std::count(answered.begin(), answered.end(), 0));
    return {caught.begin(), caught.end()};
}

BogofilterPeer::BogofilterPeer(const fs::path& folder) : folder_(folder)
{
    fs::create_directories(folder);
    HandToPeers(folder);
}

// Spam is taught with -s, then ham with -n, at most FilesPerCommand files per call; for example,
// 1000 spam files make three calls of 400, 400 and 200.
void BogofilterPeer::Learn(const MessageFiles& training) const
{
    for (const auto& [flag, files] : {std::pair{"-s", &training.spam}, std::pair{"-n", &training.ham}})
        for (std::size_t first = 0; first < files->size(); first += FilesPerCommand) {
            std::vector<std::string> command{"/usr/bin/bogofilter", "-d", folder_.string(), flag, "-B"};
            for (std::size_t i = first; i < std::min(files->size(), first + FilesPerCommand); ++i)
                command.push_back((*files)[i].string());
            RunCommand(AsPeer(command));
        }
}

// Two passes: the first collects a verdict for each printed path, and the second rebuilds the
// answer in the order of `files`. The second pass throws if any file has no line.
std::vector<bool> BogofilterPeer::Caught(const std::vector<fs::path>& files) const
{
    // Only "S" counts as caught, so "U" and "H" give false. A path printed twice keeps the verdict
    // of its last line.
    std::map<std::string, bool> verdicts;
    for (std::size_t first = 0; first < files.size(); first += FilesPerCommand) {
        std::vector<std::string> command{"/usr/bin/bogofilter", "-d", folder_.string(), "-T", "-v", "-B"};
        for (std::size_t i = first; i < std::min(files.size(), first + FilesPerCommand); ++i)
            command.push_back(files[i].string());
        // Exit codes 0, 1 and 2 are the last message's verdict (spam, ham, unsure); 3 is an error.
        std::istringstream lines(RunCommand(AsPeer(command), 2));
        // "<file> S|H|U <spamicity>"
        for (std::string path, verdict, spamicity; lines >> path >> verdict >> spamicity;)
            verdicts[path] = verdict == "S";
    }
    std::vector<bool> caught;
    for (const fs::path& file : files) {
        const auto found = verdicts.find(file.string());
        if (found == verdicts.end())
            throw std::runtime_error("bogofilter said nothing of " + file.string());
        caught.push_back(found->second);
    }
    return caught;
}

} // namespace scanbench
