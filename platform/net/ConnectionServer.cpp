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
    const int listening = listener_.Descriptor();
    bool acceptPaused = false;
    Clock::time_point acceptAgain;

    auto perAddress = [&](const in_addr& address) {
        return static_cast<std::size_t>(std::count_if(connections.begin(), connections.end(), [&](const auto& entry) {
            return entry.second->peer.address.s_addr == address.s_addr;
        }));
    };
    auto resumeAccepting = [&] {
        if (!acceptPaused)
            return;
        acceptPaused = false;
        epoll_event interest{EPOLLIN, {.fd = listening}};
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, listening, &interest);
    };
    auto drop = [&](int fd) {
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
        connections.erase(fd);
        resumeAccepting(); // a descriptor came free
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
    // Last words on a connection about to close: one attempt, never waiting for the peer.
    auto sendLast = [](int fd, const std::string& text) {
        if (!text.empty())
            (void)!::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    };
    auto accept = [&] {
        for (;;) {
            sockaddr_in remote{};
            socklen_t length = sizeof remote;
            const int fd = ::accept4(listening, reinterpret_cast<sockaddr*>(&remote), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    // The listener stays readable while the queue holds connections: pause.
                    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, listening, nullptr);
                    acceptPaused = true;
                    acceptAgain = Clock::now() + limits.acceptPause;
                }
                return;
            }
            auto connection = std::make_unique<Connection>();
            connection->socket = Socket::Adopt(fd);
            connection->peer.address = remote.sin_addr;
            connection->peer.descriptor = fd;
            connection->peer.trusted = options_.trust(fd, remote.sin_addr);
            const std::size_t open = limits.connections > limits.keptForTrusted ? limits.connections - limits.keptForTrusted : 0;
            const bool overCap = connection->peer.trusted
                                     ? connections.size() >= limits.connections
                                     : connections.size() >= open || perAddress(remote.sin_addr) >= limits.connectionsPerAddress;
            if (overCap) {
                sendLast(fd, options_.refusal);
                continue;
            }
            connection->started = connection->lastLine = Clock::now();
            connection->output = options_.greeting;
            epoll_event interest{EPOLLIN, {.fd = fd}};
            ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &interest);
            Connection& added = *(connections[fd] = std::move(connection));
            if (!flush(added))
                drop(fd);
        }
    };
    // How much input may wait unanswered: a line, or what the handler asked for.
    auto capacity = [&](const Connection& connection) {
        return std::max(limits.lineBytes, connection.handler ? connection.handler->Next().bytes : 0);
    };
    // Hands every whole unit (line or raw bytes) to the handler; false when the connection is
    // done with.
    auto take = [&](Connection& connection) {
        while (!connection.closing) {
            const std::size_t lineEnd = connection.input.find('\n');
            if (!connection.handler) {
                const bool enough = options_.chooseAfterBytes > 0 && connection.input.size() >= options_.chooseAfterBytes;
                if (lineEnd == std::string::npos && !enough)
                    break;
                std::string_view first(connection.input.data(), std::min(lineEnd, connection.input.size()));
                if (!first.empty() && first.back() == '\r')
                    first.remove_suffix(1);
                if (options_.handlerFor)
                    connection.handler = options_.handlerFor(connection.peer, first);
                if (!connection.handler)
                    return false;
            }
            const Wanted wanted = connection.handler->Next();
            bool close = false;
            std::size_t used = 0;
            if (wanted.bytes == 0) {
                if (lineEnd == std::string::npos)
                    break;
                std::string_view line(connection.input.data(), lineEnd);
                if (!line.empty() && line.back() == '\r')
                    line.remove_suffix(1);
                connection.output += connection.handler->OnLine(line, close);
                used = lineEnd + 1;
            } else {
                used = wanted.bytes;
                if (wanted.orLineEnd && lineEnd != std::string::npos && lineEnd < used)
                    used = lineEnd + 1;
                if (connection.input.size() < used)
                    break;
                connection.output += connection.handler->OnBytes(std::string_view(connection.input.data(), used), close);
            }
            connection.closing = close;
            connection.input.erase(0, used);
            connection.lastLine = Clock::now();
        }
        if (connection.input.size() > capacity(connection))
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
            if (connection.input.size() > capacity(connection) + sizeof buffer)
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
            if (fd == listening) {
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
        if (acceptPaused && now >= acceptAgain)
            resumeAccepting();
        std::vector<int> late;
        for (const auto& [fd, connection] : connections) {
            if (now - connection->lastLine > limits.idle || now - connection->started > limits.total) {
                if (connection->handler)
                    sendLast(fd, connection->output + connection->handler->OnLimit());
                late.push_back(fd);
            }
        }
        for (int fd : late)
            drop(fd);
    }
    for (auto& entry : connections)
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, entry.first, nullptr);
}

} // namespace platform::net
