#pragma once
// The client side of an SMTP conversation with the mail server, one implementation for the
// salvage and for the filtering service's relay: connect and hear the greeting, HELO, AUTH LOGIN,
// one command at a time, and a message's data in the form it travelled. The connection may carry
// several messages, one after another.
#include "net/Network.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvane {

class SmtpClient {
public:
    SmtpClient() = default;
    ~SmtpClient() { Close(); }
    SmtpClient(const SmtpClient&) = delete;
    SmtpClient& operator=(const SmtpClient&) = delete;

    // Connects to `port` as it stands (already through the port map) and reads the greeting,
    // which it returns ("" when nothing came).
    std::string Open(const in_addr& address, std::uint16_t port, std::chrono::milliseconds connectTimeout);
    bool IsOpen() const { return socket_.IsOpen(); }

    // Sends one line with its line end and returns the reply (several lines of a multi-line
    // reply may come at once; "" when none came in time).
    std::string Say(const std::string& lineWithEnd);
    // AUTH LOGIN; the reply to the password ("235..." when signed in).
    std::string SignIn(const std::string& userName, const std::string& password);
    // After a 354: the message lines as they travelled (dot-stuffed, each with CR LF), then
    // `end`, and the reply to it.
    std::string SendData(std::string_view wireData, std::string_view end = ".\r\n");
    // QUIT, then the connection is closed.
    void Quit();
    void Close() { socket_.Close(); }

private:
    platform::net::Socket socket_;
};

// Whether a reply is a positive completion (2xx), or a permanent refusal (5xx).
inline bool IsPositive(const std::string& reply) { return !reply.empty() && reply[0] == '2'; }
inline bool IsPermanent(const std::string& reply) { return !reply.empty() && reply[0] == '5'; }
// The first line of a reply, without its line end, for logs and bounces.
std::string FirstLine(const std::string& reply);

} // namespace korvane
