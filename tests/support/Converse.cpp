#include "support/Converse.h"

#include "support/Eventually.h"

#include "net/Network.h"

#include <arpa/inet.h>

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
    while (socket.Receive(received, 65536, Patience) == platform::net::ReceiveOutcome::Data) {
    }
    return received;
}

std::vector<std::string> ConverseLines(std::uint16_t port, const std::string& bytes)
{
    const std::string received = Converse(port, bytes);
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = received.find("\r\n", at)) != std::string::npos; at = end + 2)
        lines.push_back(received.substr(at, end - at));
    return lines;
}

} // namespace testsupport
