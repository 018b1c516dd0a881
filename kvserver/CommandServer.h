#pragma once
// The filtering service on the shared connection server: greets every conversation with one 220
// line (which an SMTP client takes as the server's greeting and a command caller as the service's),
// tells a command conversation ("KVE 1.0" frames) from SMTP by its first bytes, answers each frame
// of a trusted caller with one line, refuses frames from anyone else, and hands SMTP conversations,
// from everyone, to the mail side. The Threads
// counters of the configuration key say how many conversations wait for a worker, how many a
// worker serves now, and how many are done; they are written when they changed, at most ten
// times a second, and at the stop.
#include "errors/ErrorCodes.h"
#include "mail/SmtpConversation.h"
#include "net/ConnectionServer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace kvserver {

struct ServerOptions {
    in_addr address{};
    std::uint16_t port = 0;                        // the port itself, after the port map
    std::chrono::milliseconds idleLimit{60000};    // the longest wait for the rest of a frame
    std::chrono::milliseconds totalLimit{180000};  // the longest conversation: three frames at the idle limit
    std::size_t connections = 256;                 // open at once, of which some are kept for trusted callers
    std::size_t connectionsPerAddress = 16;
    std::size_t keptForTrusted = 8;
    std::vector<in_addr> extraClients;             // other machines allowed to command (CommandClients)
    // Local callers whose sockets belong to these accounts may command; root and the service's
    // own account always may.
    std::vector<uid_t> trustedAccounts;
    // Threads that serve conversations, so that one slow conversation holds up no other; and
    // threads of their own for command conversations, so that no SMTP conversation (a callout
    // to a slow mail server) holds up an administrator's command.
    std::size_t workers = 16;
    std::size_t commandWorkers = 4;
    // Conversations that do not open with a command frame are SMTP, served by this.
    MailSide mail;
};

class CommandServer {
public:
    CommandServer() = default;
    ~CommandServer() { Stop(); }
    CommandServer(const CommandServer&) = delete;
    CommandServer& operator=(const CommandServer&) = delete;

    platform::ErrorCode Start(const ServerOptions& options);
    void Stop();
    std::uint16_t Port() const { return server_.Port(); }

    // Called by each command conversation as it begins and ends.
    void ConversationBegins();
    void ConversationEnds();

private:
    bool IsTrusted(int descriptor, const in_addr& peer) const;
    // Made once at the start; the counters are then written only while it exists.
    void CreateCountersKey();
    void PublishCounters();
    void PublishWhenChanged();
    void MarkChanged();

    ServerOptions options_;
    platform::net::ConnectionServer server_;
    std::atomic<long> done_{0};
    // The registry is written on a thread of its own, so that the connection loop never waits for it.
    struct Counters {
        std::uint32_t waiting = 0, processing = 0, done = 0;
        bool operator==(const Counters&) const = default;
    };
    std::thread publisher_;
    std::mutex publishGuard_; // what was last written, so that unchanged counters are not written again
    std::optional<Counters> published_;
    std::mutex guard_;
    std::condition_variable changed_;
    bool dirty_ = false;
    bool stopping_ = true;
};

} // namespace kvserver
