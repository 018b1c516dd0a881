/*
 * Runs a loopback SMTP server on a ConnectionServer, and SendMail is the client that talks to it.
 * Each connection gets its own Conversation, which answers one line at a time. At the final dot of
 * DATA the Conversation hands the collected text, with the time DATA was answered, to
 * SmtpSink::Take. Take counts every message and, only when keep_ is set, stores it under guard_,
 * so Messages can copy the list from another thread while connections are still running.
 */
#include "support/SmtpSink.h"

#include "net/LineSession.h"

#include <arpa/inet.h>
#include <stdexcept>

namespace testsupport {

class SmtpSink::Conversation : public platform::net::LineHandler {
public:
    explicit Conversation(SmtpSink& sink) : sink_(sink) {}
    std::string OnLine(std::string_view line, bool& close) override
    {
        // Inside DATA, every line except a lone dot is message text, and it gets an empty reply.
        if (inData_) {
            if (line != ".") {
                // Without keep_ the text is not collected, but Take still counts the message.
                if (sink_.keep_)
                    data_.append(line).append("\r\n");
                return {};
            }
            inData_ = false;
            // data_ is moved out and then cleared, so a second message on the same connection
            // starts from empty text.
            sink_.Take(std::move(data_), dataAnswered_);
            data_.clear();
            return "250 ok\r\n";
        }
        if (line.starts_with("DATA")) {
            inData_ = true;
            dataAnswered_ = std::chrono::steady_clock::now();
            return "354 go on\r\n";
        }
        // HELO, MAIL, RCPT and any unknown command all get 250. Only a line starting with QUIT
        // sets close, and it gets 221.
        close = line.starts_with("QUIT");
        return close ? "221 bye\r\n" : "250 ok\r\n";
    }

private:
    SmtpSink& sink_;
    bool inData_ = false;
    std::string data_;
    std::chrono::steady_clock::time_point dataAnswered_;
};

SmtpSink::SmtpSink(bool keepMessages, const std::string& address, std::uint16_t port) : keep_(keepMessages)
{
    platform::net::ConnectionServerOptions options;
    ::inet_pton(AF_INET, address.c_str(), &options.address);
    options.port = port;
    options.greeting = "220 sink\r\n";
    // Up to 256 connections from one address let many senders on loopback run at once.
    options.limits.connectionsPerAddress = 256;
    options.handlerFor = [this](const platform::net::PeerInfo&, std::string_view) { return std::make_unique<Conversation>(*this); };
    // A failure to listen is thrown, so a sink that exists is always listening.
    if (server_.Start(options) != platform::err::Success)
        throw std::runtime_error("the SMTP sink cannot listen on " + address + ":" + std::to_string(port));
}

void SmtpSink::Take(std::string data, std::chrono::steady_clock::time_point dataAnswered)
{
    if (keep_) {
        std::lock_guard lock(guard_);
        messages_.push_back(SunkMessage{std::move(data), dataAnswered});
    }
    // taken_ is atomic and counted outside the lock, so Count needs no lock, and it counts
    // messages whether or not they are kept.
    ++taken_;
}

std::vector<SunkMessage> SmtpSink::Messages() const
{
    std::lock_guard lock(guard_);
    return messages_;
}

bool SendMail(std::uint16_t port, const std::string& sender, const std::string& recipient, const std::string& data)
{
    using platform::net::Exchange;
    platform::net::Socket socket;
    const in_addr loopback{htonl(INADDR_LOOPBACK)};
    if (platform::net::Socket::CreateTcp(socket) != platform::err::Success ||
        socket.ConnectToPort(loopback, port, std::chrono::seconds(5)) != platform::err::Success)
        return false;
    std::string greeting;
    // The greeting is read before HELO is sent. Anything other than 220 ends the attempt with
    // false.
    platform::net::ReadReply(socket, greeting, platform::net::ReplySeconds);
    if (!greeting.starts_with("220") || !Exchange(socket, "HELO client.test\r\n").starts_with("250") ||
        !Exchange(socket, "MAIL FROM:<" + sender + ">\r\n").starts_with("250") ||
        !Exchange(socket, "RCPT TO:<" + recipient + ">\r\n").starts_with("250") || !Exchange(socket, "DATA\r\n").starts_with("354"))
        return false;
    // The data must already end each line with CR LF. Only the final dot line is added here.
    const bool taken = Exchange(socket, data + ".\r\n").starts_with("250");
    // The reply to QUIT does not change the result, which rests only on the answer to the final
    // dot.
    Exchange(socket, "QUIT\r\n", 5);
    return taken;
}

} // namespace testsupport
