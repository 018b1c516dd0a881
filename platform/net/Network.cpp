/*
 * Wraps IPv4 TCP on POSIX sockets: free functions map fixed ports through the registry, resolve
 * names and format addresses, while Socket and Listener each own one descriptor and close it on
 * destruction or reassignment. Connecting, receiving and accepting first wait in poll with a
 * millisecond limit, retried on EINTR, so each is bounded by its timeout.
 */
#include "net/Network.h"

#include "registry/Registry.h"
#include "errors/LastError.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform::net {

namespace {

// Turns a duration into poll's int argument: a negative one becomes 0 (no wait), and one above the
// largest int is clamped to it.
int Milliseconds(std::chrono::milliseconds timeout)
{
    return timeout.count() < 0 ? 0 : static_cast<int>(std::min<long long>(timeout.count(), 0x7fffffff));
}

// True only when poll reports the descriptor ready within the limit; a timeout or poll error gives
// false, and a signal restarts the wait with the full limit.
bool WaitFor(int fd, short events, std::chrono::milliseconds timeout)
{
    pollfd descriptor{fd, events, 0};
    int result;
    do {
        result = ::poll(&descriptor, 1, Milliseconds(timeout));
    } while (result < 0 && errno == EINTR);
    return result > 0;
}

sockaddr_in SocketAddress(const in_addr& address, std::uint16_t port)
{
    sockaddr_in socketAddress{};
    socketAddress.sin_family = AF_INET;
    socketAddress.sin_addr = address;
    socketAddress.sin_port = htons(port);
    return socketAddress;
}

} // namespace

// Keeps the fixed port when the key cannot be opened, the value named by the port's decimal text
// is missing, or it holds 0 or more than 65535; e.g. a value 2525 under the name 25 maps port 25
// to 2525.
std::uint16_t MappedPort(std::uint16_t fixedPort)
{
    registry::Key key;
    if (registry::Key::Open(registry::RootKey::LocalMachine, PortMapKey, registry::Access::QueryValue, key) != err::Success)
        return fixedPort;
    std::uint32_t mapped = 0;
    if (key.QueryDword(std::to_string(fixedPort), mapped) != err::Success || mapped == 0 || mapped > 0xffff)
        return fixedPort;
    return static_cast<std::uint16_t>(mapped);
}

ErrorCode ResolveIPv4(std::string_view host, in_addr& address)
{
    if (host.empty())
        return err::InvalidParameter;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // Only the first result is used; a failed lookup or an empty result gives NotFound.
    if (::getaddrinfo(std::string(host).c_str(), nullptr, &hints, &found) != 0 || !found)
        return err::NotFound;
    address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    ::freeaddrinfo(found);
    return err::Success;
}

std::string AddressText(const in_addr& address)
{
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

// Closes its own descriptor before taking the other's, and empties the other so only one object
// ever closes it; self-assignment changes nothing.
Socket& Socket::operator=(Socket&& other) noexcept
{
    if (this != &other) {
        Close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

ErrorCode Socket::CreateTcp(Socket& socket)
{
    // Close-on-exec keeps child processes from inheriting the socket.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return ErrorFromErrno(errno);
    socket = Socket(fd);
    return err::Success;
}

Socket Socket::Adopt(int fd) { return Socket(fd); }

void Socket::Close()
{
    if (fd_ >= 0)
        ::close(fd_);
    // Resetting to -1 makes a second Close, and the destructor after it, do nothing.
    fd_ = -1;
}

ErrorCode Socket::Connect(const in_addr& address, std::uint16_t fixedPort, std::chrono::milliseconds timeout)
{
    return ConnectToPort(address, MappedPort(fixedPort), timeout);
}

ErrorCode Socket::ConnectToPort(const in_addr& address, std::uint16_t port, std::chrono::milliseconds timeout)
{
    // Non-blocking while connecting, so that an unreachable host costs at most `timeout`.
    const int flags = ::fcntl(fd_, F_GETFL);
    ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
    // The flags read above are restored on every path out, so the socket blocks again afterward if
    // it did before.
    const sockaddr_in target = SocketAddress(address, port);
    int result = ::connect(fd_, reinterpret_cast<const sockaddr*>(&target), sizeof target);
    // A non-blocking connect normally answers EINPROGRESS; writability within the limit means it
    // finished, and SO_ERROR then gives 0 or the failure's errno, copied into errno for
    // ErrorFromErrno.
    if (result != 0 && errno == EINPROGRESS) {
        if (!WaitFor(fd_, POLLOUT, timeout)) {
            ::fcntl(fd_, F_SETFL, flags);
            return err::Timeout;
        }
        int failure = 0;
        socklen_t length = sizeof failure;
        ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &failure, &length);
        errno = failure;
        result = failure == 0 ? 0 : -1;
    }
    // An immediate failure keeps the errno that connect itself set.
    const ErrorCode code = result == 0 ? err::Success : ErrorFromErrno(errno);
    ::fcntl(fd_, F_SETFL, flags);
    return code;
}

bool Socket::SendAll(std::string_view data)
{
    while (!data.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE; partial
        // sends advance through the data and EINTR retries.
        const ssize_t sent = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        // Zero bytes sent counts as failure, so the loop cannot spin.
        if (sent <= 0)
            return false;
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

ReceiveOutcome Socket::Receive(std::string& appendTo, std::size_t limit, std::chrono::milliseconds timeout)
{
    if (!WaitFor(fd_, POLLIN, timeout))
        return ReceiveOutcome::NothingYet;
    // One recv takes at most `limit` bytes, and only what arrived is appended.
    std::string buffer(limit, '\0');
    ssize_t received;
    do {
        // MSG_DONTWAIT keeps the read from blocking should the readiness poll reported be gone.
        received = ::recv(fd_, buffer.data(), limit, MSG_DONTWAIT);
    } while (received < 0 && errno == EINTR);
    if (received > 0) {
        appendTo.append(buffer.data(), static_cast<std::size_t>(received));
        return ReceiveOutcome::Data;
    }
    if (received == 0)
        return ReceiveOutcome::Closed;
    return (errno == EAGAIN || errno == EWOULDBLOCK) ? ReceiveOutcome::NothingYet : ReceiveOutcome::Failed;
}

ReceiveOutcome Socket::Peek(std::size_t limit)
{
    char buffer[16];
    // At most 16 bytes are peeked whatever `limit` asks; the data stays queued for the next
    // Receive.
    const ssize_t seen = ::recv(fd_, buffer, std::min(limit, sizeof buffer), MSG_PEEK | MSG_DONTWAIT);
    if (seen > 0)
        return ReceiveOutcome::Data;
    if (seen == 0)
        return ReceiveOutcome::Closed;
    // EINTR counts as no data, since no retry is made here.
    return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? ReceiveOutcome::NothingYet : ReceiveOutcome::Failed;
}

ErrorCode Listener::Listen(const in_addr& address, std::uint16_t fixedPort)
{
    return ListenOnPort(address, MappedPort(fixedPort));
}

ErrorCode Listener::ListenOnPort(const in_addr& address, std::uint16_t port)
{
    // Any earlier socket is closed first, so a failed call leaves the listener closed.
    Close();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return ErrorFromErrno(errno);
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    const sockaddr_in local = SocketAddress(address, port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        // The errno is captured before close can overwrite it.
        const ErrorCode code = ErrorFromErrno(errno);
        ::close(fd);
        return code;
    }
    fd_ = fd;
    return err::Success;
}

// Reads the bound port back from the kernel, which is how a listener started on port 0 learns the
// one picked; 0 when getsockname fails.
std::uint16_t Listener::Port() const
{
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return 0;
    return ntohs(local.sin_port);
}

ErrorCode Listener::Accept(Socket& connection, std::chrono::milliseconds timeout, in_addr* peer)
{
    if (!WaitFor(fd_, POLLIN, timeout))
        return err::Timeout;
    sockaddr_in remote{};
    socklen_t length = sizeof remote;
    // accept4 sets close-on-exec on the new descriptor in the same call.
    const int fd = ::accept4(fd_, reinterpret_cast<sockaddr*>(&remote), &length, SOCK_CLOEXEC);
    if (fd < 0)
        return ErrorFromErrno(errno);
    if (peer)
        *peer = remote.sin_addr;
    connection = Socket::Adopt(fd);
    return err::Success;
}

void Listener::Close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

} // namespace platform::net
