#pragma once
// Good mail on its way to the mail server, in the spool folder (inside the prefix, root's only).
// Messages that arrive together are written into one batch file (`<name>.batch`, records as
// MessageFile.h describes) with one flush of the file and one of the folder (a group commit), and
// only then does each client hear 250. A message delivered or bounced is marked done in the
// batch's side file (`<name>.done`, a line per id, appended without a flush: after a power cut a
// message may go twice, never not at all); a batch whose messages are all done goes with its side
// file. One-message files (`<id>.msg`) of an earlier spool are read as batches of one. Relay
// threads, each over a connection to MailServerName kept open while there is work (AUTH LOGIN
// when UserName is set), send the messages on, several per connection; a message not held in
// memory since it was kept is read back from its batch. Each recipient stands on its own: a
// refused one is bounced or retried while the others go. Temporary failures are retried with a
// growing pause until the retry time has passed; a permanent failure is answered with a bounce to
// a non-empty sender. What the spool holds at a restart is sent then.
#include "mail/MailDelivery.h"
#include "mail/SpoolMessages.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <optional>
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

struct SpoolFolder {
    std::vector<SpooledMessage> waiting;          // in the order they were kept
    std::vector<std::filesystem::path> finished;  // batches all done, and side files without their batch
    std::vector<std::filesystem::path> halfWritten; // a killed writer's leftovers: no client heard 250
    std::vector<std::filesystem::path> damaged;   // batches that end amid a record: their whole records wait
    std::vector<std::filesystem::path> cutShort;  // side files whose last line a kill cut short
};

// What the folder holds; changes nothing.
SpoolFolder ReadSpoolFolder(const std::filesystem::path& folder);

class MailSpool {
public:
    MailSpool(std::filesystem::path folder, RelaySettings settings);
    ~MailSpool();
    MailSpool(const MailSpool&) = delete;
    MailSpool& operator=(const MailSpool&) = delete;

    // Makes the folder (mode 0700; it lies in the prefix, and no folder on the way to it may be a
    // link or stay writable by anyone but root), removes what a killed writer left half-written
    // and what is all done, and starts relaying what it holds. False when the folder cannot be
    // made so.
    bool Start();
    void Stop();
    // Writes and flushes the message (under its id, or a new one when it has none), in a batch
    // with those kept at the same time; the id, or nothing when it could not be kept.
    std::optional<std::string> Keep(const GoodMail& mail);

private:
    struct Pending {
        std::uint64_t ticket = 0;
        const GoodMail* mail = nullptr; // its writer waits in Commit until the batch is flushed
        std::string id;
    };
    struct Attempt;
    // A relay connection opened, or why not: what the log and a bounce say, and whether that
    // refuses the recipients for good.
    struct LinkOutcome {
        bool open = false;
        std::string reason;
        bool permanent = false;
    };
    bool Commit(const GoodMail& mail, const std::string& id);
    bool WriteBatch(const std::vector<Pending>& batch);
    void Finished(const std::string& id);
    void Served(const std::string& id, const std::vector<std::string>& recipients);
    void Relay();
    std::optional<GoodMail> Load(const std::string& id);
    void Process(const std::string& id, korvane::SmtpClient& link);
    void Send(const GoodMail& mail, korvane::SmtpClient& link, Attempt& attempt);
    LinkOutcome OpenLink(korvane::SmtpClient& link);
    void Bounce(const GoodMail& mail, const std::vector<std::pair<std::string, std::string>>& refused);

    std::filesystem::path folder_;
    RelaySettings settings_;
    std::vector<std::thread> relays_;

    std::mutex guard_; // stopping_ and messages_
    std::condition_variable wake_;
    bool stopping_ = true;
    SpoolMessages messages_; // every message not done

    std::mutex commitGuard_; // the group commit
    std::condition_variable committed_;
    std::vector<Pending> pending_;
    std::map<std::uint64_t, bool> results_;
    bool flushing_ = false;
    std::uint64_t lastTicket_ = 0;
    std::uint64_t committedTicket_ = 0;
};

} // namespace kvserver
