#pragma once
// Good mail on its way to the mail server. Each message is a file in the spool folder (inside the
// prefix, root's only), written in full and flushed before the client hears 250, in the same form
// as a quarantine file (MAIL FROM, RCPT TO lines, DATA, then the message as it travelled). A relay
// thread sends the files on to MailServerName, signing in with AUTH LOGIN when UserName is set,
// retries temporary failures with a growing pause until the retry time has passed, and answers a
// permanent failure with a bounce to a non-empty sender. Files left at a restart are sent then.
#include "mail/MailDelivery.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <thread>

namespace kvserver {

struct RelaySettings {
    std::chrono::seconds retryTime{5 * 24 * 3600}; // after that, a temporary failure counts as permanent
    std::chrono::milliseconds firstPause{60000};    // doubled after each failure, at most an hour
    in_addr ownAddress{};                           // where this service listens: never relay to it
    std::uint16_t ownPort = 0;
    std::string hostName;                           // said in HELO and in bounces
};

class MailSpool {
public:
    MailSpool(std::filesystem::path folder, RelaySettings settings);
    ~MailSpool();
    MailSpool(const MailSpool&) = delete;
    MailSpool& operator=(const MailSpool&) = delete;

    // Makes the folder (mode 0700) and starts relaying what it holds.
    bool Start();
    void Stop();
    // Writes and flushes the message; its spool id, or nothing when it could not be kept.
    std::optional<std::string> Keep(const GoodMail& mail);

private:
    enum class Outcome { Delivered, Temporary, Permanent };
    void Relay();
    Outcome Send(const GoodMail& mail, std::string& reason);
    void Bounce(const GoodMail& mail, const std::string& reason);

    std::filesystem::path folder_;
    RelaySettings settings_;
    std::thread relay_;
    std::mutex guard_;
    std::condition_variable wake_;
    bool stopping_ = true;
    std::map<std::string, std::pair<std::chrono::steady_clock::time_point, std::chrono::milliseconds>> retries_;
};

} // namespace kvserver
