/*
 * Drives servers on loopback ports from tests: a whole pipelined conversation read until the
 * server closes, or a client that floods a socket without reading to see whether the server ends
 * the connection.
 */
#include "support/Converse.h"

#include "support/Eventually.h"

#include "net/Network.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

namespace testsupport {

std::string Converse(std::uint16_t port, const std::string& bytes)
{
    using namespace std::chrono_literals;
    platform::net::Socket socket;
    const in_addr loopback{htonl(INADDR_LOOPBACK)};
    if (platform::net::Socket::CreateTcp(socket) != platform::err::Success ||
        socket.ConnectToPort(loopback, port, 5s) != platform::err::Success)
        return "(no connection)";
    socket.SendAll(bytes);
    // Until the server closes; a server that falls silent without closing is waited out only as
    // long as a loaded machine could keep one that works silent.
    std::string received;
    // Each receive waits up to Patience; a close, timeout or error ends the loop, and what arrived
    // before it is kept.
    while (socket.Receive(received, 65536, Patience) == platform::net::ReceiveOutcome::Data) {
    }
    return received;
}

std::vector<std::string> ConverseLines(std::uint16_t port, const std::string& bytes)
{
    const std::string received = Converse(port, bytes);
    std::vector<std::string> lines;
    // Text after the last CR LF is dropped: "220 hi\r\n250 ok" gives only "220 hi".
    for (std::size_t at = 0, end; (end = received.find("\r\n", at)) != std::string::npos; at = end + 2)
        lines.push_back(received.substr(at, end - at));
    return lines;
}

std::size_t SendWithoutReading(int descriptor, const std::string& units, std::size_t ceiling)
{
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) | O_NONBLOCK);
    std::string batch;
    // Units of 10 bytes give 6554 copies, 65540 bytes, so each send offers at least 64 KiB.
    while (batch.size() < 64 * 1024)
        batch += units;
    std::size_t sent = 0;
    while (sent < ceiling) {
        pollfd writable{descriptor, POLLOUT, 0};
        if (::poll(&writable, 1, 2000) != 1 || (writable.revents & (POLLERR | POLLHUP)))
            break;
        // A partial send counts its bytes and EAGAIN counts none, so the total may pass ceiling by
        // up to one batch; MSG_NOSIGNAL makes a closed peer an error instead of SIGPIPE.
        const ssize_t put = ::send(descriptor, batch.data(), batch.size(), MSG_NOSIGNAL);
        if (put < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            break;
        sent += put > 0 ? static_cast<std::size_t>(put) : 0;
    }
    return sent;
}

bool EndedWithoutReading(int descriptor)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        // Only POLLRDHUP is asked for, so unread data waiting does not end the wait.
        pollfd ended{descriptor, POLLRDHUP, 0};
        if (::poll(&ended, 1, 200) == 1 && (ended.revents & (POLLERR | POLLHUP | POLLRDHUP)))
            return true;
    }
    return false;
}

} // namespace testsupport
