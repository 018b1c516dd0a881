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
#include <vector>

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
    // EHLO, or HELO when EHLO is refused; the reply, every line of it. Notes whether the server
    // announced PIPELINING.
    std::string Hello(const std::string& hostName);
    bool Pipelining() const { return pipelining_; }
    // Sends several command lines in one write (to a server that announced PIPELINING) and
    // returns their `count` replies in order, each whole; fewer when the connection broke or a
    // reply did not come in time.
    std::vector<std::string> SayPipelined(const std::string& lines, std::size_t count);
    // AUTH LOGIN; the reply to the password ("235..." when signed in).
    std::string SignIn(const std::string& userName, const std::string& password);
    // After a 354: the message lines as they travelled (dot-stuffed, each with CR LF), then
    // `end`, and the reply to it.
    std::string SendData(std::string_view wireData, std::string_view end = ".\r\n");
    // QUIT, then the connection is closed.
    void Quit();
    void Close()
    {
        socket_.Close();
        pipelining_ = false;
        unread_.clear();
    }

private:
    // One whole reply (up to the line whose code is not followed by "-"); false when none came.
    bool ReadWholeReply(std::string& reply);

    platform::net::Socket socket_;
    bool pipelining_ = false;
    std::string unread_; // what came after the replies read so far
};

// Whether a reply is a positive completion (2xx), or a permanent refusal (5xx).
inline bool IsPositive(const std::string& reply) { return !reply.empty() && reply[0] == '2'; }
inline bool IsPermanent(const std::string& reply) { return !reply.empty() && reply[0] == '5'; }
// The first line of a reply, without its line end, for logs and bounces.
std::string FirstLine(const std::string& reply);

} // namespace korvane
