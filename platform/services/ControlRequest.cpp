/*
 * Turns control requests and replies into single text lines and back, and carries one request over
 * the daemon's Unix socket. A client builds the line with FormatRequest, the daemon reads it with
 * ParseRequest and answers with FormatReply, and SendControlRequest reads back one line and
 * decodes it with ParseReply. A failure to connect, send, receive before the deadline or parse
 * gives the caller err::ServiceRequestTimeout; a refused connection gives AccessDenied, and a name
 * with control characters gives InvalidName.
 */
#include "services/ControlRequest.h"

#include "net/Network.h"
#include "services/ControlDaemon.h"

#include <array>
#include <cstring>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform::services {

namespace {

// One table serves both directions: FormatRequest maps a verb to its word, ParseRequest maps a
// word back, so a verb added here is known to both.
constexpr std::array<std::pair<ControlVerb, const char*>, 5> Verbs{{
    {ControlVerb::Open, "open"},
    {ControlVerb::QueryStatus, "query"},
    {ControlVerb::Interrogate, "interrogate"},
    {ControlVerb::Start, "start"},
    {ControlVerb::Stop, "stop"},
}};

constexpr auto ReplyTimeout = std::chrono::seconds(30); // a start forks twice and may wait on the registry
// Most bytes read for one reply; a reply with no LF within this many bytes counts as unanswered.
constexpr std::size_t LineLimit = 1024;

// An LF or any other byte below a blank, or DEL, would break the one-line framing, so both sending
// and parsing reject such names; bytes from 0x80 up pass.
bool HasControlCharacter(const std::string& text)
{
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f)
            return true;
    return false;
}

} // namespace

std::string FormatRequest(const ControlRequest& request)
{
    // A verb missing from the table goes out as "query".
    const char* verb = "query";
    for (const auto& [value, word] : Verbs)
        if (value == request.verb)
            verb = word;
    // The name comes last so that it may hold blanks; Start with access 0 on "web" gives "start 0
    // web\n".
    return std::string(verb) + " " + std::to_string(request.access) + " " + request.serviceName + "\n";
}

std::optional<ControlRequest> ParseRequest(const std::string& line)
{
    const std::size_t firstBlank = line.find(' ');
    const std::size_t secondBlank = firstBlank == std::string::npos ? std::string::npos : line.find(' ', firstBlank + 1);
    // Fewer than two blanks means there is no name field.
    if (secondBlank == std::string::npos)
        return std::nullopt;
    ControlRequest request;
    const std::string verb = line.substr(0, firstBlank);
    bool known = false;
    for (const auto& [value, word] : Verbs) {
        if (verb == word) {
            request.verb = value;
            known = true;
        }
    }
    const std::string access = line.substr(firstBlank + 1, secondBlank - firstBlank - 1);
    // Only digits, at most ten of them, so std::stoull cannot throw; "4294967296" gets past this
    // check and is turned away by the next one.
    if (!known || access.empty() || access.size() > 10 || access.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const unsigned long long value = std::stoull(access);
    if (value > 0xffffffffULL)
        return std::nullopt;
    request.access = static_cast<std::uint32_t>(value);
    // Everything after the second blank, blanks included, is the name: "start 0 my svc" gives "my
    // svc".
    request.serviceName = line.substr(secondBlank + 1);
    if (request.serviceName.empty() || HasControlCharacter(request.serviceName))
        return std::nullopt;
    return request;
}

std::string FormatReply(const ControlReply& reply)
{
    return std::to_string(reply.code) + " " + std::to_string(static_cast<std::uint32_t>(reply.status.currentState)) + " " +
           std::to_string(reply.status.processId) + " " + std::to_string(reply.status.controlsAccepted) + "\n";
}

std::optional<ControlReply> ParseReply(const std::string& line)
{
    std::istringstream in(line);
    ControlReply reply;
    std::uint32_t state = 0;
    // Four unsigned numbers separated by whitespace; anything after the fourth is ignored.
    if (!(in >> reply.code >> state >> reply.status.processId >> reply.status.controlsAccepted))
        return std::nullopt;
    // A state number outside the range from Stopped to Paused makes the whole reply invalid.
    if (state < static_cast<std::uint32_t>(ServiceState::Stopped) || state > static_cast<std::uint32_t>(ServiceState::Paused))
        return std::nullopt;
    reply.status.currentState = static_cast<ServiceState>(state);
    return reply;
}

bool ControlDaemonReachable()
{
    const std::string path = ControlSocketPath().string();
    // Only checks that the socket file exists and that this caller may write it, which connecting
    // needs; no connection is tried.
    return ::access(path.c_str(), W_OK) == 0;
}

ControlReply SendControlRequest(const ControlRequest& request)
{
    ControlReply unanswered;
    unanswered.code = err::ServiceRequestTimeout;
    if (HasControlCharacter(request.serviceName)) {
        unanswered.code = err::InvalidName;
        return unanswered;
    }
    const std::string path = ControlSocketPath().string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must hold the path and its NUL, so a longer path cannot be addressed.
    if (path.size() >= sizeof address.sun_path)
        return unanswered;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    net::Socket socket = net::Socket::Adopt(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.IsOpen())
        return unanswered;
    if (::connect(socket.Descriptor(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno == EACCES || errno == EPERM)
            unanswered.code = err::AccessDenied;
        return unanswered;
    }
    if (!socket.SendAll(FormatRequest(request)))
        return unanswered;
    std::string answer;
    const auto deadline = std::chrono::steady_clock::now() + ReplyTimeout;
    // Every Receive gets only the time left before one shared deadline, so a daemon that sends
    // bytes slowly cannot stretch the wait past 30 seconds.
    while (answer.find('\n') == std::string::npos && answer.size() < LineLimit) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || socket.Receive(answer, LineLimit - answer.size(), left) != net::ReceiveOutcome::Data)
            return unanswered;
    }
    // Only the first line is parsed; any bytes after its LF are dropped.
    const auto reply = ParseReply(answer.substr(0, answer.find('\n')));
    return reply ? *reply : unanswered;
}

} // namespace platform::services
