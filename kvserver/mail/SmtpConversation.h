#pragma once
// One SMTP conversation on the service's port (RFC 5321): EHLO/HELO, MAIL, RCPT, DATA, RSET, NOOP,
// QUIT, VRFY and HELP, with SIZE, 8BITMIME and PIPELINING. This is the session: whether the client
// greeted, how many of its commands were refused, and the message being received, which is a
// transaction of its own (SmtpTransaction). Each command is a row of one table (its verb, the
// argument it takes, the state it needs, its handler, whether it is harmless); every refusal goes
// through Refuse, which counts it towards the error limit, and so do harmless commands beyond
// their own limit. Where recipients are accepted and where a message goes is the
// caller's (MailSide).
#include "mail/SmtpArguments.h"
#include "mail/SmtpReplies.h"
#include "mail/SmtpTransaction.h"
#include "net/ConnectionServer.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kvserver {

struct MailLimits {
    std::size_t messageBytes = 10 * 1024 * 1024; // announced as SIZE
    std::size_t recipients = 100;
    std::size_t commandBytes = 512;              // a longer command line is refused
    std::size_t errors = 10;                     // refused commands before the conversation ends
    // NOOP, RSET, VRFY, HELP and EHLO free between messages taken; each one beyond counts
    // towards the error limit, so that a client cannot keep a conversation busy with them.
    std::size_t harmlessCommands = 100;
};

struct MailSide {
    std::string hostName; // named in the EHLO and HELO replies
    MailLimits limits;
    // Whether a recipient's local part may hold % or ! (AllowSourceRoutes): a mail server behind
    // the gateway that honours such a source route would relay the message to elsewhere.
    bool allowSourceRoutes = false;
    // The reply to RCPT for this address (already checked for its form).
    std::function<SmtpReply(const std::string& recipient)> recipientReply;
    // Whether recipientReply answers this address without waiting for the mail server (an
    // answer it keeps, a domain not hosted); unset: never.
    std::function<bool(const std::string& recipient)> recipientReplyIsQuick;
    // Takes a whole message and says the reply to its final "."; a 250 says it is safe on disk.
    std::function<SmtpReply(ReceivedMessage message)> deliver;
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
    // How far the session has come; each command needs one of these at least.
    enum class State { Connected, Greeted, InTransaction };
    // What the argument of a command must be.
    enum class Argument { Any, Domain, None };
    // What a refusal refuses, which decides whether it counts towards the error limit.
    enum class Refused { Command, Sender, Recipient, Message };
    struct Command;
    static const Command Commands[];
    static const Command* FindCommand(std::string_view verb);

    State CurrentState() const;
    std::optional<SmtpReply> Unfit(const Command& command, std::string_view argument) const;
    std::string OnCommand(const CommandLine& line);

    SmtpReply OnEhlo(std::string_view argument);
    SmtpReply OnHelo(std::string_view argument);
    SmtpReply OnMail(std::string_view argument);
    SmtpReply OnRcpt(std::string_view argument);
    bool RcptIsQuick(std::string_view argument) const;
    SmtpReply OnData(std::string_view argument);
    SmtpReply OnRset(std::string_view argument);
    SmtpReply OnNoop(std::string_view argument);
    SmtpReply OnQuit(std::string_view argument);
    SmtpReply OnVrfy(std::string_view argument);
    SmtpReply OnHelp(std::string_view argument);
    SmtpReply OnMessageEnd();

    std::string Say(const SmtpReply& reply) const;
    std::string Answer(const SmtpReply& reply, Refused what);
    std::string Refuse(const SmtpReply& reply, Refused what);
    std::string CountError(std::string said);

    std::string client_;
    const MailSide& side_;
    std::function<void()> ended_;
    bool greeted_ = false;
    std::size_t errors_ = 0;
    std::size_t harmless_ = 0; // harmless commands since the last message taken
    bool closing_ = false;
    std::vector<std::string> extensions_; // the lines of the EHLO reply after the host name
    std::optional<SmtpTransaction> transaction_;
    // The RCPT argument that Quick read last, kept for OnRcpt, which then does not read it again.
    mutable std::optional<std::pair<std::string, PathArgument>> rcptRead_;
};

} // namespace kvserver
