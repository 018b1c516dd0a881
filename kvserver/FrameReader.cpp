/*
 * Splits command frames out of a conversation's byte stream. Next asks Fill for a whole header and
 * decodes the code and payload length from it. It then asks Fill again for the payload and its CR
 * LF, checks those two bytes and only then removes the frame from the buffer. Bytes that arrive
 * beyond one frame stay in buffer_ for the next call.
 */
#include "FrameReader.h"


namespace kvserver {

using korvane::FrameHeaderSize;
using korvane::HeaderCheck;

FrameOutcome FrameReader::Fill(std::size_t count, bool stopAtLineFeed)
{
    using platform::net::ReceiveOutcome;
    // The deadline is fixed once per Fill, and each Receive waits only for what is left, so a
    // sender that trickles bytes cannot stretch one wait past idleLimit_.
    const auto deadline = std::chrono::steady_clock::now() + idleLimit_;
    while (buffer_.size() < count) {
        // A line that ends before the header does is no frame: no need to wait for more.
        if (stopAtLineFeed && buffer_.find('\n') != std::string::npos)
            return FrameOutcome::Frame;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return FrameOutcome::TimedOut;
        switch (socket_.Receive(buffer_, 65536, left)) {
        case ReceiveOutcome::Data: break;
        // Nothing arrived: loop back, so the time left is measured again and the line feed check
        // runs again.
        case ReceiveOutcome::NothingYet: continue;
        case ReceiveOutcome::Closed:
        case ReceiveOutcome::Failed: return FrameOutcome::Closed;
        }
    }
    return FrameOutcome::Frame;
}

FrameOutcome FrameReader::Next(Frame& frame, std::string& problem)
{
    // A short SMTP line such as "QUIT\r\n" returns here at once, instead of waiting the idle limit
    // for header bytes that never come, and the decoder then reports it as no frame.
    if (const FrameOutcome filled = Fill(FrameHeaderSize, true); filled != FrameOutcome::Frame)
        return buffer_.empty() && filled == FrameOutcome::Closed ? FrameOutcome::Closed : filled;
    std::string_view code;
    std::size_t length = 0;
    switch (korvane::DecodeFrameHeader(buffer_, code, length)) {
    case HeaderCheck::Valid: break;
    case HeaderCheck::NotAFrame: problem = "not a command frame"; return FrameOutcome::Malformed;
    case HeaderCheck::Malformed: problem = "malformed frame header"; return FrameOutcome::Malformed;
    case HeaderCheck::TooLarge: problem = "payload too large"; return FrameOutcome::Malformed;
    }
    frame.code = std::string(code);
    // For a declared length of 5 this waits for FrameHeaderSize + 7 bytes: the header, the payload
    // and CR LF.
    if (const FrameOutcome filled = Fill(FrameHeaderSize + length + 2, false); filled != FrameOutcome::Frame)
        return filled;
    // Anything but CR LF right after the declared payload means the length disagrees with the
    // bytes sent.
    if (buffer_.compare(FrameHeaderSize + length, 2, "\r\n") != 0) {
        problem = "payload length does not match the frame";
        return FrameOutcome::Malformed;
    }
    frame.payload = buffer_.substr(FrameHeaderSize, length);
    // The frame is erased only after it passed every check; a malformed frame leaves its bytes in
    // the buffer.
    buffer_.erase(0, FrameHeaderSize + length + 2);
    return FrameOutcome::Frame;
}

} // namespace kvserver
