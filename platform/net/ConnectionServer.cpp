#include "net/ConnectionServer.h"

#include "errors/LastError.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform::net {

using Clock = std::chrono::steady_clock;

struct ConnectionServer::Connection {
    Socket socket;
    PeerInfo peer;
    Clock::time_point started;
    Clock::time_point lastLine;
    std::string input;
    std::string output;
    std::unique_ptr<LineHandler> handler;
    bool closing = false; // close once the output is sent
};

namespace {

constexpr std::chrono::milliseconds Tick(100); // how often deadlines are looked at

void SetNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

} // namespace

ErrorCode ConnectionServer::Start(ConnectionServerOptions options)
{
    Stop();
    options_ = std::move(options);
    if (const ErrorCode code = listener_.ListenOnPort(options_.address, options_.port); code != err::Success)
        return code;
    SetNonBlocking(listener_.Descriptor());
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epoll_ < 0 || wake_ < 0) {
        const ErrorCode code = ErrorFromErrno(errno);
        Stop();
        return code;
    }
    epoll_event listening{EPOLLIN, {.fd = listener_.Descriptor()}};
    epoll_event waking{EPOLLIN, {.fd = wake_}};
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, listener_.Descriptor(), &listening);
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &waking);
    stopping_ = false;
    thread_ = std::thread([this] { Loop(); });
    return err::Success;
}

void ConnectionServer::Stop()
{
    stopping_ = true;
    if (wake_ >= 0) {
        const std::uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);
    }
    if (thread_.joinable())
        thread_.join();
    listener_.Close();
    for (int* fd : {&epoll_, &wake_}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

void ConnectionServer::Loop()
{
    std::map<int, std::unique_ptr<Connection>> connections;
    const ConnectionLimits& limits = options_.limits;

    auto perAddress = [&](const in_addr& address) {
        return static_cast<std::size_t>(std::count_if(connections.begin(), connections.end(), [&](const auto& entry) {
            return entry.second->peer.address.s_addr == address.s_addr;
        }));
    };
    auto drop = [&](int fd) {
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
        connections.erase(fd);
    };
    // Sends what it can; false when the connection is done with.
    auto flush = [&](Connection& connection) {
        while (!connection.output.empty()) {
            const ssize_t sent = ::send(connection.socket.Descriptor(), connection.output.data(), connection.output.size(),
                                        MSG_NOSIGNAL);
            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            if (sent <= 0)
                return false;
            connection.output.erase(0, static_cast<std::size_t>(sent));
        }
        const int fd = connection.socket.Descriptor();
        epoll_event interest{EPOLLIN | (connection.output.empty() ? 0u : static_cast<std::uint32_t>(EPOLLOUT)), {.fd = fd}};
        ::epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &interest);
        return !(connection.closing && connection.output.empty());
    };
    auto accept = [&] {
        for (;;) {
            sockaddr_in remote{};
            socklen_t length = sizeof remote;
            const int fd = ::accept4(listener_.Descriptor(), reinterpret_cast<sockaddr*>(&remote), &length,
                                     SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0)
                return;
            auto connection = std::make_unique<Connection>();
            connection->socket = Socket::Adopt(fd);
            connection->peer.address = remote.sin_addr;
            // Over a cap the connection closes at once, before a word is said.
            if (connections.size() >= limits.connections || perAddress(remote.sin_addr) >= limits.connectionsPerAddress)
                continue;
            connection->peer.trusted = options_.trust(fd, remote.sin_addr);
            connection->started = connection->lastLine = Clock::now();
            connection->output = options_.greeting;
            epoll_event interest{EPOLLIN, {.fd = fd}};
            ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &interest);
            Connection& added = *(connections[fd] = std::move(connection));
            if (!flush(added))
                drop(fd);
        }
    };
    // Feeds every whole line to the handler; false when the connection is done with.
    auto take = [&](Connection& connection) {
        for (std::size_t end; !connection.closing && (end = connection.input.find('\n')) != std::string::npos;) {
            std::string_view line(connection.input.data(), end);
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            if (!connection.handler && options_.handlerFor)
                connection.handler = options_.handlerFor(connection.peer, line);
            if (!connection.handler)
                return false;
            bool close = false;
            connection.output += connection.handler->OnLine(line, close);
            connection.closing = close;
            connection.input.erase(0, end + 1);
            connection.lastLine = Clock::now();
        }
        if (connection.input.size() > limits.lineBytes)
            return false;
        return flush(connection);
    };
    auto receive = [&](Connection& connection) {
        char buffer[16384];
        for (;;) {
            const ssize_t got = ::recv(connection.socket.Descriptor(), buffer, sizeof buffer, 0);
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return take(connection);
            // A peer that ends its side still has its last lines answered, as far as it listens.
            if (got == 0)
                take(connection);
            if (got <= 0)
                return false;
            connection.input.append(buffer, static_cast<std::size_t>(got));
            if (connection.input.size() > limits.lineBytes + sizeof buffer)
                return false;
        }
    };

    epoll_event events[64];
    while (!stopping_) {
        const int ready = ::epoll_wait(epoll_, events, 64, static_cast<int>(Tick.count()));
        for (int i = 0; i < ready; ++i) {
            const int fd = events[i].data.fd;
            if (fd == wake_)
                continue;
            if (fd == listener_.Descriptor()) {
                accept();
                continue;
            }
            const auto found = connections.find(fd);
            if (found == connections.end())
                continue;
            Connection& connection = *found->second;
            bool keep = true;
            if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR))
                keep = receive(connection);
            if (keep && (events[i].events & EPOLLOUT))
                keep = flush(connection);
            if (!keep)
                drop(fd);
        }
        const auto now = Clock::now();
        std::vector<int> late;
        for (const auto& [fd, connection] : connections) {
            if (now - connection->lastLine > limits.idle || now - connection->started > limits.total)
                late.push_back(fd);
        }
        for (int fd : late)
            drop(fd);
    }
    for (auto& entry : connections)
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, entry.first, nullptr);
}

} // namespace platform::net
