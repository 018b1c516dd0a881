/*
 * Runs the client side of an SMTP conversation over one socket. Open connects and reads the
 * greeting. Hello sends EHLO, falls back to HELO on a 5xx reply, and scans the reply for a
 * PIPELINING line. SayPipelined writes several commands at once and takes their replies out of
 * unread_ through ReadWholeReply, which keeps any bytes beyond a reply for the next read. Close
 * resets the socket, the pipelining flag and that buffer together, so a later Open starts with no
 * old reply bytes.
 */
#include "domain/salvage/SmtpClient.h"

#include "ascii/Ascii.h"
#include "domain/base/Base64.h"
#include "net/LineSession.h"

namespace korvane {

std::string SmtpClient::Open(const in_addr& address, std::uint16_t port, std::chrono::milliseconds connectTimeout)
{
    // A reused client drops its earlier connection and any reply bytes left over before it
    // connects again.
    Close();
    if (platform::net::Socket::CreateTcp(socket_) != platform::err::Success ||
        socket_.ConnectToPort(address, port, connectTimeout) != platform::err::Success) {
        // The half-made socket is closed so that IsOpen reports false, which is what callers test.
        Close();
        return {};
    }
    std::string greeting;
    platform::net::ReadReply(socket_, greeting, platform::net::ReplySeconds);
    return greeting;
}

std::string SmtpClient::Say(const std::string& lineWithEnd) { return platform::net::Exchange(socket_, lineWithEnd); }

std::string SmtpClient::Hello(const std::string& hostName)
{
    pipelining_ = false;
    // Through SayPipelined, so a multi-line EHLO reply is read whole, up to its last line.
    auto reply = SayPipelined("EHLO " + hostName + "\r\n", 1);
    if (!reply.empty() && reply.front().starts_with('5'))
        reply = SayPipelined("HELO " + hostName + "\r\n", 1);
    if (reply.empty())
        return {};
    // "250-PIPELINING" or "250 PIPELINING" on a line of its own, any case.
    std::size_t at = 0;
    while (at < reply.front().size()) {
        std::size_t end = reply.front().find('\n', at);
        if (end == std::string::npos)
            end = reply.front().size();
        std::string keyword = reply.front().substr(at, end - at);
        while (!keyword.empty() && (keyword.back() == '\r' || keyword.back() == ' '))
            keyword.pop_back();
        // "250-PIPELINING" is exactly 14 characters: the code, one separator at index 3, then the
        // keyword from index 4, compared in any case.
        if (keyword.size() == 14 && keyword.starts_with("250") && platform::ascii::EqualIgnoringCase(keyword.substr(4), "PIPELINING"))
            pipelining_ = true;
        at = end + 1;
    }
    return reply.front();
}

std::vector<std::string> SmtpClient::SayPipelined(const std::string& lines, std::size_t count)
{
    std::vector<std::string> replies;
    if (!socket_.SendAll(lines))
        return replies;
    std::string reply;
    // Stops after `count` replies, or at the first reply that is not complete in time, which
    // leaves the vector short.
    while (replies.size() < count && ReadWholeReply(reply))
        replies.push_back(std::move(reply));
    return replies;
}

bool SmtpClient::ReadWholeReply(std::string& reply)
{
    // One deadline covers the whole reply, however many receives it takes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(platform::net::ReplySeconds);
    for (;;) {
        std::size_t at = 0;
        for (std::size_t end; (end = unread_.find('\n', at)) != std::string::npos;) {
            // A line ends its reply when it is shorter than four characters or its fourth is not
            // '-'. With "250-SIZE\r\n250 OK\r\n" the first line continues and the second ends it,
            // so the reply holds both lines.
            const bool last = end - at < 4 || unread_[at + 3] != '-';
            at = end + 1;
            if (last) {
                reply = unread_.substr(0, at);
                unread_.erase(0, at);
                return true;
            }
        }
        // Each receive waits only for what is left of the deadline, not the full time again.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        // Appends at most 4096 bytes; the loop then scans the buffer from its start again.
        const auto outcome = socket_.Receive(unread_, 4096, left);
        if (outcome == platform::net::ReceiveOutcome::Closed || outcome == platform::net::ReceiveOutcome::Failed)
            return false;
    }
}

std::string SmtpClient::SignIn(const std::string& userName, const std::string& password)
{
    Say("AUTH LOGIN\r\n");
    // One line each, however long: a line break inside would end the answer early.
    Say(EncodeBase64Line(userName) + "\r\n");
    return Say(EncodeBase64Line(password) + "\r\n");
}

std::string SmtpClient::SendData(std::string_view wireData, std::string_view end)
{
    // In one piece: the short end line sent apart would wait for the peer's delayed ACK.
    std::string whole;
    whole.reserve(wireData.size() + end.size());
    whole.append(wireData).append(end);
    return Say(whole);
}

void SmtpClient::Quit()
{
    // QUIT is sent only on an open connection, but the client is closed either way.
    if (IsOpen())
        platform::net::Exchange(socket_, "QUIT\r\n", 5);
    Close();
}

// The whole reply comes back when it holds no CR or LF.
std::string FirstLine(const std::string& reply) { return reply.substr(0, reply.find_first_of("\r\n")); }

} // namespace korvane
