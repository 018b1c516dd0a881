/*
 * Runs the Python SMTP recorder script as a child process and reads back what it saved. The
 * constructor forks the interpreter with the address, port, folder and optional credentials, then
 * waits until the script creates a ready file or exits. Mails reads each numbered JSON file in the
 * folder and returns the messages in numeric order. The destructor terminates and reaps the child.
 */
#include "support/SmtpRecorder.h"

#include "support/Eventually.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

namespace {

// The recorder keeps each byte as the character of that number; JSON brings it back as UTF-8.
std::string Latin1Bytes(const std::string& utf8)
{
    std::string bytes;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        // ASCII bytes pass through, and a lead byte at the very end is kept as it is.
        if (c < 0x80 || i + 1 == utf8.size()) {
            bytes += static_cast<char>(c);
            continue;
        }
        // Two-byte sequences are folded back into one byte, for example c3 a9: (0x03 << 6) | 0x29
        // = 0xe9.
        bytes += static_cast<char>(((c & 0x1f) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3f));
    }
    return bytes;
}

} // namespace

SmtpRecorder::SmtpRecorder(const std::filesystem::path& folder, const std::string& address, std::uint16_t port,
                           const std::string& user, const std::string& password)
    : folder_(folder)
{
    std::filesystem::create_directories(folder_);
    std::filesystem::remove(folder_ / "ready"); // an earlier recorder's: this one says so itself
    // Debian's interpreter, which holds Debian's aiosmtpd, whatever python3 comes first on PATH.
    std::vector<std::string> words = {"/usr/bin/python3", SMTP_RECORDER_SCRIPT, address, std::to_string(port), folder_.string()};
    // Credentials are passed only when a user is given; a password alone is ignored.
    if (!user.empty())
        words.insert(words.end(), {user, password});
    std::vector<char*> argv;
    // argv points into words, which outlive execv.
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
        const int devNull = ::open("/dev/null", O_RDWR);
        ::dup2(devNull, STDOUT_FILENO);
        ::dup2(devNull, STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    // Each check either sees the ready file or reaps an exited child and sets pid_ to -1, so
    // Ready() stays false and the destructor sends no signal.
    Eventually([&] {
        ready_ = std::filesystem::exists(folder_ / "ready");
        if (!ready_ && ::waitpid(pid_, nullptr, WNOHANG) == pid_)
            pid_ = -1;
        return ready_ || pid_ < 0;
    });
}

SmtpRecorder::~SmtpRecorder()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

std::vector<RecordedMail> SmtpRecorder::Mails() const
{
    std::map<int, RecordedMail> byNumber;
    // Only .json files count; the map orders by the number in each stem, so 10.json follows
    // 9.json, and a stem that is not a number makes stoi throw.
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
        if (entry.path().extension() != ".json")
            continue;
        const nlohmann::json record = nlohmann::json::parse(std::ifstream(entry.path()));
        RecordedMail mail;
        mail.from = record["mail_from"];
        mail.recipients = record["rcpt_tos"].get<std::vector<std::string>>();
        // A null login means no sign-in took place, and login stays empty.
        if (!record["login"].is_null())
            mail.login = record["login"].get<std::string>();
        mail.content = Latin1Bytes(record["content"]);
        byNumber[std::stoi(entry.path().stem().string())] = std::move(mail);
    }
    std::vector<RecordedMail> mails;
    for (auto& [number, mail] : byNumber)
        mails.push_back(std::move(mail));
    return mails;
}

} // namespace testsupport
