/*
 * Reads a command conversation frame by frame. Next asks the connection server for a header, or
 * for the payload plus CR LF, and OnBytes routes each piece to OnHeader or OnFrame, flipping
 * inPayload_. OnFrame handles QIT and UID itself and passes any other known command to
 * ApplyCommand, but only after a UID frame. Each refusal logs, replies with -ERR and closes.
 * RefusedConversation answers whatever first arrives with its fixed line.
 */
#include "CommandConversation.h"

#include "CommandDispatch.h"
#include "log/ServerLog.h"
#include "domain/protocol/CommandFrame.h"

namespace kvserver {

using korvane::HeaderCheck;

CommandConversation::CommandConversation(std::string client, std::function<void()> ended)
    : client_(std::move(client)), ended_(std::move(ended))
{
}

// Runs once, when the conversation object is destroyed. CommandServer passes a callback here that
// counts finished conversations.
CommandConversation::~CommandConversation()
{
    if (ended_)
        ended_();
}

platform::net::Wanted CommandConversation::Next() const
{
    // A line that ends before the header does is no frame: it is handed over at its line feed.
    if (!inPayload_)
        return {korvane::FrameHeaderSize, true};
    // The payload plus two bytes for CR LF is read as raw bytes, not as a line.
    return {payloadLength_ + 2, false};
}

// A line shorter than a header arrives here and takes the same path, so DecodeFrameHeader refuses
// it.
std::string CommandConversation::OnLine(std::string_view line, bool& close)
{
    return OnBytes(line, close);
}

std::string CommandConversation::OnBytes(std::string_view bytes, bool& close)
{
    if (!inPayload_)
        return OnHeader(bytes, close);
    inPayload_ = false;
    // The two bytes after the payload must be exactly CR LF. Example: length 5 means 7 bytes are
    // read, and bytes 5 and 6 are checked.
    if (bytes.substr(payloadLength_) != "\r\n")
        return Refuse("payload length does not match the frame", "payload length does not match the frame", close);
    return OnFrame(bytes.substr(0, payloadLength_), close);
}

std::string CommandConversation::OnHeader(std::string_view header, bool& close)
{
    std::string_view code;
    std::size_t length = 0;
    switch (korvane::DecodeFrameHeader(header, code, length)) {
    case HeaderCheck::Valid: break;
    case HeaderCheck::NotAFrame: return Refuse("not a command frame", "not a command frame", close);
    case HeaderCheck::Malformed: return Refuse("malformed frame header", "malformed frame header", close);
    case HeaderCheck::TooLarge: return Refuse("payload too large", "payload too large", close);
    }
    // The code is copied because OnFrame runs on a later call, which the view may not outlive.
    code_ = std::string(code);
    payloadLength_ = length;
    inPayload_ = true;
    return {};
}

std::string CommandConversation::OnFrame(std::string_view payload, bool& close)
{
    const std::optional<korvane::Command> command = korvane::CommandFromCode(code_);
    // QIT and UID are handled before the UID check, so both work at any point. A later UID changes
    // the user.
    if (command == korvane::Command::Quit) {
        close = true;
        return "+OK goodbye\r\n";
    }
    if (command == korvane::Command::User) {
        // Any payload, even an empty one, names the user.
        userId_ = payload;
        named_ = true;
        return "+OK\r\n";
    }
    if (!command)
        return Refuse("unknown command", "unknown command " + code_, close);
    // Every store command needs an earlier UID frame.
    if (!named_)
        return Refuse("UID first", code_ + " before UID", close);
    // The payload is never logged: SAP, SAD and SET carry passwords.
    const CommandOutcome outcome = ApplyCommand(*command, payload, userId_);
    ServerLog(client_ + ": " + code_ + " for \"" + userId_ + "\": " + (outcome.ok ? "+OK " : "-ERR ") + outcome.text);
    return outcome.ReplyLine();
}

// Only the reply is given here; close is not set, so the connection server decides what follows.
std::string CommandConversation::OnLimit()
{
    ServerLog(client_ + ": no complete frame in time");
    return "-ERR no complete frame in time\r\n";
}

// problem goes to the client, while logged may say more, such as the unknown code itself.
std::string CommandConversation::Refuse(const std::string& problem, const std::string& logged, bool& close)
{
    ServerLog(client_ + ": " + logged);
    close = true;
    return "-ERR " + problem + "\r\n";
}

// Whatever arrives, a line or a single byte, gets the fixed reply and the close.
std::string RefusedConversation::OnLine(std::string_view, bool& close)
{
    close = true;
    ServerLog(logged_);
    return reply_;
}

std::string RefusedConversation::OnBytes(std::string_view bytes, bool& close) { return OnLine(bytes, close); }

// Even a caller that sends nothing in time gets the reply, and the refusal is logged.
std::string RefusedConversation::OnLimit()
{
    ServerLog(logged_);
    return reply_;
}

} // namespace kvserver
