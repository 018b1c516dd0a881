#pragma once
// The command side of the filtering service: listens on one address, greets every conversation,
// and answers each frame with one line. Conversations are served by a bounded pool of workers;
// the Threads counters of the configuration key follow them.
#include "net/Network.h"
#include "errors/ErrorCodes.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace kvserver {

struct ServerOptions {
    in_addr address{};
    std::uint16_t port = 0;                        // the port itself, after the port map
    std::chrono::milliseconds idleLimit{60000};    // the longest wait for the rest of a frame
    std::size_t workers = 8;
    std::vector<in_addr> extraClients;             // allowed besides this machine's own addresses
};

class CommandServer {
public:
    CommandServer() = default;
    ~CommandServer() { Stop(); }
    CommandServer(const CommandServer&) = delete;
    CommandServer& operator=(const CommandServer&) = delete;

    platform::ErrorCode Start(const ServerOptions& options);
    void Stop();
    std::uint16_t Port() const { return listener_.Port(); }

private:
    struct Pending {
        platform::net::Socket socket;
        in_addr peer;
    };

    void AcceptLoop();
    void Work();
    void Converse(platform::net::Socket& socket, const in_addr& peer);
    bool IsAllowedClient(const in_addr& peer) const;
    // Made once at the start; the counters are then written only while it exists.
    void CreateCountersKey();
    void PublishCounters();

    ServerOptions options_;
    platform::net::Listener listener_;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    std::vector<std::thread> workers_;
    std::mutex guard_;
    std::mutex publishing_;
    std::condition_variable wake_;
    std::deque<Pending> queue_;
    long processing_ = 0;
    long done_ = 0;
};

} // namespace kvserver
