#pragma once
// The client side of a line dialogue (POP3, SMTP, the command protocol): send a line, read the
// reply within a time limit.
#include "net/Network.h"

#include <cstdint>
#include <string>

namespace platform::net {

// The system's own limits: the greeting of the filtering service, and every other reply.
inline constexpr std::int32_t GreetingSeconds = 5;
inline constexpr std::int32_t ReplySeconds = 60;

// What ended a wait for a reply.
enum class ReplyEnd { LineFeed, Closed, Limit };

// Waits for a reply line on a connected socket: reads until the reply holds a line feed, the peer
// ends the connection, or `seconds` whole seconds have passed, polling every 50 ms. The reply
// keeps everything read, line ends included, and may hold several lines. Returns what ended it.
ReplyEnd AwaitReply(Socket& socket, std::string& reply, std::int32_t seconds);

// AwaitReply, returning the reply's length.
std::int32_t ReadReply(Socket& socket, std::string& reply, std::int32_t seconds);

// Sends `line` as it is (its line end included) and returns the reply that ReadReply reads. A
// failed send is not reported apart: the reply read shows what happened.
std::string Exchange(Socket& socket, const std::string& line, std::int32_t seconds = ReplySeconds);

} // namespace platform::net
