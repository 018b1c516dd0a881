#pragma once
// Good mail on its way to the mail server. Each message is a file in the spool folder (inside the
// prefix, root's only), in the same form as a quarantine file. It is written and flushed before
// the client hears 250; messages that arrive together share one flush of the folder (a group
// commit). Relay threads, each over a connection to MailServerName kept open while there is work
// (AUTH LOGIN when UserName is set), send the files on, several messages per connection. Each
// recipient stands on its own: a refused one is bounced or retried while the others go. Temporary
// failures are retried with a growing pause until the retry time has passed; a permanent failure
// is answered with a bounce to a non-empty sender. Files left at a restart are sent then.
#include "mail/MailDelivery.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <set>
#include <thread>
#include <vector>

namespace korvane {
class SmtpClient;
}

namespace kvserver {

struct RelaySettings {
    std::chrono::seconds retryTime{5 * 24 * 3600}; // after that, a temporary failure counts as permanent
    std::chrono::milliseconds firstPause{60000};    // doubled after each failure, at most an hour
    in_addr ownAddress{};                           // where this service listens: never relay to it
    std::uint16_t ownPort = 0;
    std::string hostName;                           // said in HELO and in bounces
    std::size_t connections = 8;                    // relay connections to the mail server at most
    std::chrono::milliseconds keepIdle{1000};       // a relay connection without work is closed after this
};

class MailSpool {
public:
    MailSpool(std::filesystem::path folder, RelaySettings settings);
    ~MailSpool();
    MailSpool(const MailSpool&) = delete;
    MailSpool& operator=(const MailSpool&) = delete;

    // Makes the folder (mode 0700), removes what a killed writer left half-written, and starts
    // relaying what it holds.
    bool Start();
    void Stop();
    // Writes and flushes the message (under its id, or a new one when it has none); the id, or
    // nothing when it could not be kept.
    std::optional<std::string> Keep(const GoodMail& mail);

private:
    struct Pending {
        std::uint64_t ticket = 0;
        int descriptor = -1;
        std::string id;
        bool kept = false;
    };
    struct Attempt;
    bool Commit(int descriptor, const std::string& id);
    void FlushBatch(std::vector<Pending>& batch);
    void Relay();
    std::optional<GoodMail> Load(const std::string& id);
    void Process(const std::string& id, korvane::SmtpClient& link);
    void Send(const GoodMail& mail, korvane::SmtpClient& link, Attempt& attempt);
    bool OpenLink(korvane::SmtpClient& link, std::string& reason, bool& permanent);
    void Bounce(const GoodMail& mail, const std::vector<std::pair<std::string, std::string>>& refused);
    void Later(const std::string& id);

    std::filesystem::path folder_;
    RelaySettings settings_;
    std::vector<std::thread> relays_;

    std::mutex guard_; // the queues below
    std::condition_variable wake_;
    bool stopping_ = true;
    std::deque<std::string> ready_;
    std::map<std::string, std::pair<std::chrono::steady_clock::time_point, std::chrono::milliseconds>> retries_;
    std::map<std::string, GoodMail> held_; // kept messages not tried yet, by id
    std::size_t heldBytes_ = 0;

    std::mutex commitGuard_; // the group commit
    std::condition_variable committed_;
    std::vector<Pending> pending_;
    std::map<std::uint64_t, bool> results_;
    bool flushing_ = false;
    std::uint64_t lastTicket_ = 0;
    std::uint64_t committedTicket_ = 0;
};

} // namespace kvserver
