#pragma once
// A real mail server for one test: Debian's aiosmtpd (tests/support/smtp-recorder.py) on a
// loopback address and port, keeping every message it takes with its envelope and the user name
// it was signed in with; AUTH LOGIN required when credentials are given. Stopped when the object
// goes.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

struct RecordedMail {
    std::string from;
    std::vector<std::string> recipients;
    std::optional<std::string> login; // the AUTH LOGIN user name, when there was one
    std::string content;               // the message as it came, without dot-stuffing
};

class SmtpRecorder {
public:
    SmtpRecorder(const std::filesystem::path& folder, const std::string& address, std::uint16_t port,
                 const std::string& user = {}, const std::string& password = {});
    ~SmtpRecorder();
    SmtpRecorder(const SmtpRecorder&) = delete;
    SmtpRecorder& operator=(const SmtpRecorder&) = delete;

    bool Ready() const { return ready_; }
    std::vector<RecordedMail> Mails() const;

private:
    std::filesystem::path folder_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

} // namespace testsupport
