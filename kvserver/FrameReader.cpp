#include "FrameReader.h"

#include <algorithm>

namespace kvserver {

namespace {

constexpr std::string_view Tag = "KVE 1.0";
constexpr std::size_t HeaderSize = 7 + 3 + 10;

bool IsCode(std::string_view code)
{
    return code.size() == 3 && std::all_of(code.begin(), code.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

bool IsDigits(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

FrameOutcome FrameReader::Fill(std::size_t count, bool stopAtLineFeed)
{
    using platform::net::ReceiveOutcome;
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
        case ReceiveOutcome::NothingYet: continue;
        case ReceiveOutcome::Closed:
        case ReceiveOutcome::Failed: return FrameOutcome::Closed;
        }
    }
    return FrameOutcome::Frame;
}

FrameOutcome FrameReader::Next(Frame& frame, std::string& problem)
{
    if (const FrameOutcome filled = Fill(HeaderSize, true); filled != FrameOutcome::Frame)
        return buffer_.empty() && filled == FrameOutcome::Closed ? FrameOutcome::Closed : filled;
    if (buffer_.compare(0, Tag.size(), Tag) != 0) {
        problem = "not a command frame";
        return FrameOutcome::Malformed;
    }
    if (buffer_.size() < HeaderSize) {
        problem = "malformed frame header";
        return FrameOutcome::Malformed;
    }
    const std::string_view header(buffer_.data(), HeaderSize);
    const std::string_view code = header.substr(7, 3);
    const std::string_view digits = header.substr(10, 10);
    if (!IsCode(code) || !IsDigits(digits)) {
        problem = "malformed frame header";
        return FrameOutcome::Malformed;
    }
    const std::size_t length = std::stoull(std::string(digits));
    if (length > LargestPayload) {
        problem = "payload too large";
        return FrameOutcome::Malformed;
    }
    if (const FrameOutcome filled = Fill(HeaderSize + length + 2, false); filled != FrameOutcome::Frame)
        return filled;
    if (buffer_.compare(HeaderSize + length, 2, "\r\n") != 0) {
        problem = "payload length does not match the frame";
        return FrameOutcome::Malformed;
    }
    frame.code = std::string(code);
    frame.payload = buffer_.substr(HeaderSize, length);
    buffer_.erase(0, HeaderSize + length + 2);
    return FrameOutcome::Frame;
}

} // namespace kvserver
