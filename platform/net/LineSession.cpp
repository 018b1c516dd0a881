/*
 * Client half of a line dialogue: AwaitReply makes one waiting read, then polls with zero-wait
 * reads until a line feed, the peer's close or the time limit; ReadReply and Exchange build on it.
 */
#include "net/LineSession.h"

#include <chrono>
#include <ctime>
#include <thread>

namespace platform::net {

namespace {

constexpr std::size_t FirstRead = 1023;
constexpr std::size_t LaterRead = 1022;
constexpr std::size_t PeekBytes = 2;
constexpr std::chrono::milliseconds PollInterval(50);

bool HoldsLineFeed(const std::string& reply) { return reply.find('\n') != std::string::npos; }

} // namespace

ReplyEnd AwaitReply(Socket& socket, std::string& reply, std::int32_t seconds)
{
    reply.clear();
    const std::time_t start = std::time(nullptr);
    // The first read may wait the whole limit at once; a negative limit makes it not wait at all.
    const ReceiveOutcome first = socket.Receive(reply, FirstRead, std::chrono::seconds(seconds > 0 ? seconds : 0));
    if (HoldsLineFeed(reply))
        return ReplyEnd::LineFeed;
    if (first == ReceiveOutcome::Closed || first == ReceiveOutcome::Failed)
        return ReplyEnd::Closed;
    // Time is counted in whole clock seconds from std::time, so a limit of 0 or less skips the
    // loop and ends with Limit.
    while (std::time(nullptr) - start < seconds) {
        // A peek that consumes nothing catches a closed or failed connection before the read.
        const ReceiveOutcome waiting = socket.Peek(PeekBytes);
        if (waiting == ReceiveOutcome::Closed || waiting == ReceiveOutcome::Failed)
            return ReplyEnd::Closed;
        // When the zero-wait read brings nothing, the loop sleeps 50 ms rather than spinning.
        if (socket.Receive(reply, LaterRead, std::chrono::milliseconds(0)) != ReceiveOutcome::Data)
            std::this_thread::sleep_for(PollInterval);
        if (HoldsLineFeed(reply))
            return ReplyEnd::LineFeed;
    }
    return ReplyEnd::Limit;
}

std::int32_t ReadReply(Socket& socket, std::string& reply, std::int32_t seconds)
{
    AwaitReply(socket, reply, seconds);
    return static_cast<std::int32_t>(reply.size());
}

std::string Exchange(Socket& socket, const std::string& line, std::int32_t seconds)
{
    socket.SendAll(line);
    std::string reply;
    ReadReply(socket, reply, seconds);
    return reply;
}

} // namespace platform::net
