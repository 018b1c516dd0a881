#pragma once
// Reads command frames from a conversation: "KVE 1.0", a code of three upper-case letters, ten
// decimal digits of payload length, the payload, CR LF.
#include "domain/protocol/CommandFrame.h"
#include "net/Network.h"

#include <chrono>
#include <string>

namespace kvserver {

struct Frame {
    std::string code;
    std::string payload;
};

enum class FrameOutcome { Frame, Closed, Malformed, TimedOut };

class FrameReader {
public:
    FrameReader(platform::net::Socket& socket, std::chrono::milliseconds idleLimit)
        : socket_(socket), idleLimit_(idleLimit) {}

    // `problem` says what was wrong with a malformed frame.
    FrameOutcome Next(Frame& frame, std::string& problem);

private:
    // Waits until `count` bytes are buffered (or, with `stopAtLineFeed`, a line end came first).
    FrameOutcome Fill(std::size_t count, bool stopAtLineFeed);

    platform::net::Socket& socket_;
    std::chrono::milliseconds idleLimit_;
    std::string buffer_;
};

} // namespace kvserver
