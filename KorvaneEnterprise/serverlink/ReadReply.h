#pragma once
#include "net/Network.h"

#include <cstdint>
#include <string>

namespace korvane {

// Waits for a reply line on a connected socket: reads until the reply holds a line feed, the peer
// ends the connection, or `seconds` whole seconds have passed, polling every 50 ms. The reply
// keeps everything read, line ends included, and may hold several lines. Returns its length.
std::int32_t ReadReply(platform::net::Socket& socket, std::string& reply, std::int32_t seconds);

} // namespace korvane
