#include "CommandServer.h"

#include "CommandDispatch.h"
#include "FrameReader.h"
#include "ServerLog.h"
#include "registry/Registry.h"
#include "domain/config/ConfigKey.h"
#include "text/ComputerName.h"

#include <arpa/inet.h>
#include <ifaddrs.h>

namespace kvserver {

namespace {

using namespace std::chrono_literals;
using platform::net::Socket;

bool IsLoopback(const in_addr& address) { return (ntohl(address.s_addr) >> 24) == 127; }

bool IsOwnAddress(const in_addr& address)
{
    if (IsLoopback(address))
        return true;
    ifaddrs* interfaces = nullptr;
    if (::getifaddrs(&interfaces) != 0)
        return false;
    bool own = false;
    for (ifaddrs* it = interfaces; it && !own; it = it->ifa_next) {
        if (it->ifa_addr && it->ifa_addr->sa_family == AF_INET)
            own = reinterpret_cast<sockaddr_in*>(it->ifa_addr)->sin_addr.s_addr == address.s_addr;
    }
    ::freeifaddrs(interfaces);
    return own;
}

std::string Greeting() { return "220 " + platform::ComputerName() + " Korvane Enterprise command service ready\r\n"; }

} // namespace

platform::ErrorCode CommandServer::Start(const ServerOptions& options)
{
    options_ = options;
    if (const auto code = listener_.ListenOnPort(options.address, options.port); code != platform::err::Success)
        return code;
    stopping_ = false;
    CreateCountersKey();
    PublishCounters();
    for (std::size_t i = 0; i < options_.workers; ++i)
        workers_.emplace_back([this] { Work(); });
    acceptor_ = std::thread([this] { AcceptLoop(); });
    return platform::err::Success;
}

void CommandServer::Stop()
{
    if (stopping_.exchange(true))
        return;
    wake_.notify_all();
    if (acceptor_.joinable())
        acceptor_.join();
    for (std::thread& worker : workers_)
        worker.join();
    workers_.clear();
    listener_.Close();
}

void CommandServer::AcceptLoop()
{
    while (!stopping_) {
        Pending pending;
        if (listener_.Accept(pending.socket, 200ms, &pending.peer) != platform::err::Success)
            continue;
        if (!IsAllowedClient(pending.peer)) {
            ServerLog("refused a command conversation from " + platform::net::AddressText(pending.peer));
            continue;
        }
        std::lock_guard lock(guard_);
        queue_.push_back(std::move(pending));
        wake_.notify_one();
    }
}

void CommandServer::Work()
{
    while (true) {
        Pending pending;
        {
            std::unique_lock lock(guard_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty())
                return;
            pending = std::move(queue_.front());
            queue_.pop_front();
            ++processing_;
        }
        PublishCounters();
        Converse(pending.socket, pending.peer);
        pending.socket.Close();
        {
            std::lock_guard lock(guard_);
            --processing_;
            ++done_;
        }
        PublishCounters();
    }
}

bool CommandServer::IsAllowedClient(const in_addr& peer) const
{
    if (IsOwnAddress(peer))
        return true;
    for (const in_addr& allowed : options_.extraClients) {
        if (allowed.s_addr == peer.s_addr)
            return true;
    }
    return false;
}

void CommandServer::CreateCountersKey()
{
    using namespace platform::registry;
    Key threads;
    Key::Create(RootKey::LocalMachine, korvane::config::KeyPathOf(korvane::config::Threads), Access::ReadWrite, threads);
}

void CommandServer::PublishCounters()
{
    // One publisher at a time, each reading the counters once it holds the turn: the last write
    // is never older than the last change.
    std::lock_guard turn(publishing_);
    long waiting, processing, done;
    {
        std::lock_guard lock(guard_);
        waiting = static_cast<long>(queue_.size());
        processing = processing_;
        done = done_;
    }
    using namespace platform::registry;
    Key threads;
    // Only into a key that exists: a service being uninstalled must not bring its key back.
    if (Key::Open(RootKey::LocalMachine, korvane::config::KeyPathOf(korvane::config::Threads), Access::Write, threads) != platform::err::Success)
        return;
    threads.SetDword(korvane::config::Waiting, static_cast<std::uint32_t>(waiting));
    threads.SetDword(korvane::config::Processing, static_cast<std::uint32_t>(processing));
    threads.SetDword(korvane::config::Done, static_cast<std::uint32_t>(done));
}

void CommandServer::Converse(Socket& socket, const in_addr& peer)
{
    const std::string client = platform::net::AddressText(peer);
    socket.SendAll(Greeting());
    FrameReader reader(socket, options_.idleLimit);
    bool named = false;
    std::string userId;
    while (!stopping_) {
        Frame frame;
        std::string problem;
        switch (reader.Next(frame, problem)) {
        case FrameOutcome::Closed: return;
        case FrameOutcome::TimedOut:
            socket.SendAll("-ERR no complete frame in time\r\n");
            ServerLog(client + ": no complete frame in time");
            return;
        case FrameOutcome::Malformed:
            socket.SendAll("-ERR " + problem + "\r\n");
            ServerLog(client + ": " + problem);
            return;
        case FrameOutcome::Frame: break;
        }
        const std::optional<korvane::Command> command = korvane::CommandFromCode(frame.code);
        if (command == korvane::Command::Quit) {
            socket.SendAll("+OK goodbye\r\n");
            return;
        }
        if (command == korvane::Command::User) {
            userId = frame.payload;
            named = true;
            socket.SendAll("+OK\r\n");
            continue;
        }
        if (!command) {
            socket.SendAll("-ERR unknown command\r\n");
            ServerLog(client + ": unknown command " + frame.code);
            return;
        }
        if (!named) {
            socket.SendAll("-ERR UID first\r\n");
            ServerLog(client + ": " + frame.code + " before UID");
            return;
        }
        // The payload is never logged: SAP, SAD and SET carry passwords.
        const CommandOutcome outcome = ApplyCommand(*command, frame.payload, userId);
        ServerLog(client + ": " + frame.code + " for \"" + userId + "\": " + (outcome.ok ? "+OK " : "-ERR ") + outcome.text);
        socket.SendAll(outcome.ReplyLine());
    }
}

} // namespace kvserver
