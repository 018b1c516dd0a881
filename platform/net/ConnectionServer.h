#pragma once
// One connection server for every listener of the system: an epoll event loop on one thread; per
// connection a protocol handler fed whole lines (or, for length-prefixed protocols, the raw bytes
// it asks for) and answering lines; deadlines per connection (idle and total); caps on
// connections in total and per address, with places kept for trusted peers; a hook that decides
// per connection whether the peer is trusted. The first line (or first bytes) from the client
// picks the handler, so one port serves command conversations and SMTP alike. With workers, the
// handlers' work runs on a pool of threads (one piece of work per connection at a time, in order)
// while the loop keeps every socket and answers the units a handler calls quick itself; without, handlers run on the loop's thread and whatever one
// waits for, every connection waits for.
#include "net/Network.h"
#include "system/System.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace platform::net {

// What a handler wants next: a whole line (`bytes` 0), or exactly `bytes` raw bytes, which may
// hold line feeds. With `orLineEnd` the raw bytes are handed over early, up to and with a line
// feed that comes first.
struct Wanted {
    std::size_t bytes = 0;
    bool orLineEnd = false;
};

// A protocol on one connection. Lines arrive without their line end (CR LF or LF).
class LineHandler {
public:
    virtual ~LineHandler() = default;
    // The text to send (whole lines with their ends, or nothing); `close` ends the conversation
    // once it is sent.
    virtual std::string OnLine(std::string_view line, bool& close) = 0;
    // Asked before each piece of input; length-prefixed protocols switch to raw bytes here.
    virtual Wanted Next() const { return {}; }
    virtual std::string OnBytes(std::string_view, bool& close)
    {
        close = true;
        return {};
    }
    // The last words when the idle or total limit ends the conversation.
    virtual std::string OnLimit() { return {}; }
    // Whether the next unit (the line without its end, or the raw bytes) is answered without
    // waiting for a disk, a peer or a lock held long: with workers, the loop then answers it
    // itself and spares the hand-over to a worker and back.
    virtual bool Quick(std::string_view) const { return false; }
    // Whether the conversation's work goes to the workers kept for such conversations
    // (ConnectionServerOptions::keptWorkers), so that it never waits behind the others'.
    virtual bool OnKeptWorkers() const { return false; }
};

// Hands every whole unit of `input` to the handler as the server does on each connection (a line
// without its end, or the raw bytes the handler asks for), erases what it took and adds the
// answers to `output`. Stops once the handler closes, once `output` holds `outputBound` bytes,
// and with `quickOnly` before the first unit the handler does not call quick. Tests and fuzzers
// feed a handler through it too.
void FeedHandler(LineHandler& handler, std::string& input, std::string& output, bool& closing, bool quickOnly = false,
                 std::size_t outputBound = std::string::npos);

struct PeerInfo {
    in_addr address{};
    int descriptor = -1; // the connected socket, for a handler that asks the kernel about the peer
    // Whether the peer is trusted. The server's trust hook is asked the first time this matters (a
    // connection over a cap that only trusted peers pass, or a handler that asks) and the answer
    // kept: most conversations never need it, and asking the kernel costs a netlink round trip.
    bool Trusted() const;

    const std::function<bool(int descriptor, const in_addr& peer)>* trust = nullptr;
    mutable std::optional<bool> trusted;
};

struct ConnectionLimits {
    std::chrono::milliseconds idle{60000};   // without a complete line
    std::chrono::milliseconds total{600000}; // for the whole conversation
    std::size_t connections = 256;
    std::size_t connectionsPerAddress = 16;
    std::size_t lineBytes = 1024 * 1024 + 64; // a longer line ends the conversation
    // Unsent output beyond which the connection is no longer read (nor its input answered) until
    // the peer takes some; one that stays there past the idle limit is ended.
    std::size_t outputBytes = 256 * 1024;
    // Of `connections`, the places only trusted peers may take, so that a flood from elsewhere
    // never locks out the callers who administer the service. Trusted peers pass the cap per
    // address too.
    std::size_t keptForTrusted = 0;
    // After accept() fails for want of descriptors, how long accepting pauses (or until a
    // connection closes), instead of spinning on a listener that stays readable.
    std::chrono::milliseconds acceptPause{250};
};

struct ConnectionServerOptions {
    in_addr address{};
    std::uint16_t port = 0; // the port itself, after the port map; 0 picks a free one
    std::string greeting;   // sent on accepting, before the client says anything
    std::string refusal;    // sent to a connection over a cap before it is closed
    // The handler is chosen at the first line end, or once this many bytes came without one (0:
    // only at a line end), for protocols whose first unit is not a line.
    std::size_t chooseAfterBytes = 0;
    ConnectionLimits limits;
    // Whether the peer on this connected socket is trusted; asked at most once per connection, and
    // only when the answer matters (see PeerInfo::Trusted).
    std::function<bool(int descriptor, const in_addr& peer)> trust = [](int, const in_addr&) { return false; };
    // The handler for a conversation, chosen by its first line (or first bytes, see
    // chooseAfterBytes), which it is then fed; null refuses the conversation.
    std::function<std::unique_ptr<LineHandler>(const PeerInfo& peer, std::string_view firstLine)> handlerFor;
    // Threads that run the handlers (0: the loop's own thread). A handler is then called from one
    // worker at a time, never from two at once, and may be called from different workers; the
    // units it calls quick, between them, from the loop's thread.
    std::size_t workers = 0;
    // Threads of their own for the handlers that ask for them (LineHandler::OnKeptWorkers); the
    // other handlers never run on them. 0: every handler shares `workers`.
    std::size_t keptWorkers = 0;
    // Whether handlerFor answers without waiting (no disk, no other server): with workers, the
    // loop then chooses the handler itself, and a first unit the handler calls quick needs no
    // worker either.
    bool quickChoice = false;
    // Called (from any thread) whenever the work waiting for a worker or in a worker's hands changes.
    std::function<void()> workChanged;
};

class ConnectionServer {
public:
    ConnectionServer();
    ~ConnectionServer();
    ConnectionServer(const ConnectionServer&) = delete;
    ConnectionServer& operator=(const ConnectionServer&) = delete;

    ErrorCode Start(ConnectionServerOptions options);
    // Closes every conversation and the listener, and waits for the loop to end.
    void Stop();
    std::uint16_t Port() const { return listener_.Port(); }
    // Connections whose input waits for a free worker, and those a worker is serving now.
    std::size_t Waiting() const { return waiting_; }
    std::size_t Processing() const { return processing_; }

private:
    struct Connection;
    struct Job;
    using Connections = std::map<int, std::unique_ptr<Connection>>; // by descriptor

    // The loop's thread: one function per event; Loop only waits for events and hands each on.
    void Loop();
    void OnAcceptable();
    void Admit(int descriptor, const sockaddr_in& remote);
    void OnConnectionEvent(int descriptor, std::uint32_t events);
    bool OnReadable(Connection& connection);
    bool Answer(Connection& connection);
    void HandToWorker(Connection& connection);
    bool Flush(Connection& connection);
    bool Backlogged(const Connection& connection) const;
    void OnWake();
    void TakeBackFinished();
    void DropLate();
    void Drop(int descriptor);
    void PauseAccepting();
    void ResumeAccepting();
    std::size_t ConnectionsFrom(const in_addr& address) const;
    std::size_t Capacity(const Connection& connection) const;

    // The workers' threads.
    void Work(std::size_t lane);
    void Submit(std::unique_ptr<Job> job);
    void Changed() const;
    // Any thread: the loop wakes from epoll_wait (to take back finished work, or to end).
    void WakeLoop() const;

    // Written by Start before any thread starts and by Stop after they all ended; read by every
    // thread in between (workers read options_ only for that reason).
    ConnectionServerOptions options_;
    Listener listener_;
    platform::system::Descriptor epoll_;
    platform::system::Descriptor wake_; // an eventfd the workers and Stop write to wake the loop
    std::thread thread_;
    std::vector<std::thread> workers_;

    // The loop's thread alone: the connections and whether accepting pauses.
    Connections connections_;
    std::uint64_t serials_ = 0;
    bool acceptPaused_ = false;
    std::chrono::steady_clock::time_point acceptAgain_;

    // Shared by the loop and the workers, each under its lock or atomic. The work waits in one
    // lane per kind of worker: the shared workers', and the kept workers'.
    static constexpr std::size_t Lanes = 2;
    std::mutex jobsGuard_;
    std::condition_variable jobsReady_[Lanes];
    std::deque<std::unique_ptr<Job>> jobs_[Lanes];
    // Finished work has a lock of its own, so that a worker handing back its answers does not
    // hold up the workers taking new work; and the loop is woken once for what finishes together.
    std::mutex finishedGuard_;
    std::deque<std::unique_ptr<Job>> finished_;
    std::atomic<bool> wakePending_{false};
    std::atomic<std::size_t> waiting_{0};
    std::atomic<std::size_t> processing_{0};
    std::atomic<bool> stopping_{false};
};

} // namespace platform::net
