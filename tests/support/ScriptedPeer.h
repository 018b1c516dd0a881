#pragma once
// A scripted TCP peer on a free loopback port, for the command protocol, POP3, SMTP and HTTP tests:
// it greets (or not), answers each received line with the next scripted reply, and records what
// it received. Replies can be split across writes, delayed, or hold several lines; a connection can
// be held until the test lets it go on.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

struct PeerReply {
    std::vector<std::string> pieces;      // written one after another
    std::chrono::milliseconds pause{0};   // before each piece
};

inline PeerReply Reply(std::string text) { return PeerReply{{std::move(text)}, {}}; }

struct PeerConversation {
    std::optional<PeerReply> greeting;   // none: the peer says nothing first
    bool closeAtOnce = false;            // close after the greeting, reading nothing
    std::vector<PeerReply> replies;      // one for each received line, in order
    std::optional<PeerReply> otherwise;  // for lines beyond the list; none: stay silent
    bool smtpData = false;               // after "DATA", lines go unanswered until "."; a DATA
                                         // beyond the list is answered 354, as a mail server does
    bool httpRequests = false;           // lines go unanswered up to the empty line ending a request
    std::shared_future<void> heldUntil{}; // when set, the connection waits for it before the greeting
};

class ScriptedPeer {
public:
    // One script per connection, in order; the last one serves every later connection too. The
    // peer listens on `address` (a loopback address) and `port` (0: any free one).
    explicit ScriptedPeer(std::vector<PeerConversation> conversations, const std::string& address = "127.0.0.1",
                          std::uint16_t port = 0);
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    std::uint16_t Port() const { return port_; }
    int Connections() const;
    // Everything received, one text per connection.
    std::vector<std::string> Received() const;
    // Stops accepting and waits for the conversations to end.
    void Stop();

private:
    void Serve();
    void Converse(int connection, const PeerConversation& script, std::size_t index);
    void Write(int connection, const PeerReply& reply);

    std::vector<PeerConversation> conversations_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex guard_;
    std::vector<std::string> received_;
    std::thread thread_;
};

} // namespace testsupport
