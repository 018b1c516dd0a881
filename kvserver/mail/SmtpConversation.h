#pragma once
// One SMTP conversation on the service's port (RFC 5321): EHLO/HELO, MAIL, RCPT, DATA, RSET, NOOP,
// QUIT, with SIZE, 8BITMIME and PIPELINING. The message is kept in the form it travelled on the
// wire (dot-stuffing kept, without the final "." line). Only CR LF ends a line of the message: a
// bare CR or LF refuses the whole message, so that no second message can be smuggled past us to
// a server that reads line ends differently. Where recipients are accepted and where a message
// goes is the caller's (MailSide).
#include "net/ConnectionServer.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace kvserver {

struct MailLimits {
    std::size_t messageBytes = 10 * 1024 * 1024; // announced as SIZE
    std::size_t recipients = 100;
    std::size_t commandBytes = 512;              // a longer command line is refused
    std::size_t errors = 10;                     // refused commands before the conversation ends
};

struct ReceivedMessage {
    std::string client;   // the peer's address, for the log
    std::string sender;   // without the angle brackets; empty for the null sender
    std::vector<std::string> recipients;
    std::string data;     // the wire form, each line ending in CR LF
};

struct MailSide {
    std::string hostName; // named in the EHLO and HELO replies
    MailLimits limits;
    // The reply line (with CR LF) to RCPT for this address (already checked for its form).
    std::function<std::string(const std::string& recipient)> recipientReply;
    // Whether recipientReply answers this address without waiting for the mail server (an
    // answer it keeps, a domain not hosted); unset: never.
    std::function<bool(const std::string& recipient)> recipientReplyIsQuick;
    // Takes a whole message and says the reply line to its final "."; a 250 says it is safe on disk.
    std::function<std::string(ReceivedMessage message)> deliver;
};

class SmtpConversation : public platform::net::LineHandler {
public:
    // `ended` is called once, when the conversation is over.
    SmtpConversation(std::string client, const MailSide& side, std::function<void()> ended = {});
    ~SmtpConversation() override;
    SmtpConversation(const SmtpConversation&) = delete;
    SmtpConversation& operator=(const SmtpConversation&) = delete;

    platform::net::Wanted Next() const override;
    std::string OnLine(std::string_view line, bool& close) override;
    std::string OnBytes(std::string_view bytes, bool& close) override;
    std::string OnLimit() override;
    // All but the final "." (which writes to disk) and an RCPT that may have to ask the mail server.
    bool Quick(std::string_view unit) const override;

private:
    std::string OnCommand(std::string_view verb, std::string_view argument, bool& close);
    std::string OnMail(std::string_view argument);
    std::string OnRcpt(std::string_view argument);
    std::string OnData();
    std::string OnDataLine(const std::string& line);
    std::string Refused(std::string reply, bool& close);
    void Reset();

    std::string client_;
    const MailSide& side_;
    std::function<void()> ended_;
    bool greeted_ = false;
    bool inMail_ = false;
    bool inData_ = false;
    std::size_t errors_ = 0;
    ReceivedMessage message_;
    std::string pendingLine_; // a message line whose end has not come yet
    bool bareLineEnd_ = false;
    bool tooBig_ = false;
};

} // namespace kvserver
