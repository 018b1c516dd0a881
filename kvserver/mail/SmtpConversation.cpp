#include "mail/SmtpConversation.h"

#include "ascii/Ascii.h"
#include "log/ServerLog.h"

namespace kvserver {

struct SmtpConversation::Command {
    std::string_view verb;
    Argument argument;
    State needs;
    Refused refuses; // what the handler's refusals refuse
    SmtpReply (SmtpConversation::*handle)(std::string_view argument);
    // Whether the handler answers without waiting for a disk or a peer; null: it always does.
    bool (SmtpConversation::*quick)(std::string_view argument) const;
    // Changes nothing a message needs: only so many are free (MailLimits::harmlessCommands).
    bool harmless;
};

const SmtpConversation::Command SmtpConversation::Commands[] = {
    {"EHLO", Argument::Domain, State::Connected, Refused::Command, &SmtpConversation::OnEhlo, nullptr, true},
    {"HELO", Argument::Domain, State::Connected, Refused::Command, &SmtpConversation::OnHelo, nullptr, false},
    {"MAIL", Argument::Any, State::Greeted, Refused::Sender, &SmtpConversation::OnMail, nullptr, false},
    {"RCPT", Argument::Any, State::InTransaction, Refused::Recipient, &SmtpConversation::OnRcpt, &SmtpConversation::RcptIsQuick, false},
    {"DATA", Argument::None, State::InTransaction, Refused::Command, &SmtpConversation::OnData, nullptr, false},
    {"RSET", Argument::Any, State::Connected, Refused::Command, &SmtpConversation::OnRset, nullptr, true},
    {"NOOP", Argument::Any, State::Connected, Refused::Command, &SmtpConversation::OnNoop, nullptr, true},
    {"QUIT", Argument::Any, State::Connected, Refused::Command, &SmtpConversation::OnQuit, nullptr, false},
    {"VRFY", Argument::Any, State::Connected, Refused::Command, &SmtpConversation::OnVrfy, nullptr, true},
    {"HELP", Argument::Any, State::Connected, Refused::Command, &SmtpConversation::OnHelp, nullptr, true},
};

SmtpConversation::SmtpConversation(std::string client, const MailSide& side, std::function<void()> ended)
    : client_(std::move(client)), side_(side), ended_(std::move(ended))
{
}

SmtpConversation::~SmtpConversation()
{
    if (ended_)
        ended_();
}

const SmtpConversation::Command* SmtpConversation::FindCommand(std::string_view verb)
{
    for (const Command& command : Commands) {
        if (platform::ascii::EqualIgnoringCase(verb, command.verb))
            return &command;
    }
    return nullptr;
}

SmtpConversation::State SmtpConversation::CurrentState() const
{
    if (transaction_)
        return State::InTransaction;
    return greeted_ ? State::Greeted : State::Connected;
}

// Why the command cannot be taken as it stands: its argument first, then the state it needs.
std::optional<SmtpReply> SmtpConversation::Unfit(const Command& command, std::string_view argument) const
{
    if (command.argument == Argument::Domain && argument.empty())
        return smtp::DomainNeeded;
    if (command.argument == Argument::None && !argument.empty())
        return smtp::NoArgumentTaken;
    if (CurrentState() >= command.needs)
        return std::nullopt;
    return command.needs == State::Greeted ? smtp::HelloFirst : smtp::MailFirst;
}

platform::net::Wanted SmtpConversation::Next() const
{
    // The message comes as raw bytes, so that the line ends it really has can be checked.
    if (transaction_ && transaction_->ReceivingData())
        return {SmtpTransaction::DataPiece, true};
    return {};
}

bool SmtpConversation::Quick(std::string_view unit) const
{
    // Every piece of the message is kept in memory, but the end writes it to disk.
    if (transaction_ && transaction_->ReceivingData())
        return !transaction_->WouldEnd(unit);
    if (unit.size() > side_.limits.commandBytes)
        return true;
    const CommandLine line = SplitCommandLine(unit);
    const Command* command = FindCommand(line.verb);
    return !command || !command->quick || Unfit(*command, line.argument) || (this->*command->quick)(line.argument);
}

std::string SmtpConversation::OnLine(std::string_view line, bool& close)
{
    std::string reply = line.size() > side_.limits.commandBytes ? Refuse(smtp::LineTooLong, Refused::Command) : OnCommand(SplitCommandLine(line));
    close = closing_;
    return reply;
}

std::string SmtpConversation::OnCommand(const CommandLine& line)
{
    const Command* command = FindCommand(line.verb);
    if (!command)
        return Refuse(smtp::CommandUnrecognised, Refused::Command);
    if (const std::optional<SmtpReply> unfit = Unfit(*command, line.argument))
        return Refuse(*unfit, Refused::Command);
    std::string said = Answer((this->*command->handle)(line.argument), command->refuses);
    if (command->harmless && ++harmless_ > side_.limits.harmlessCommands && !closing_)
        return CountError(std::move(said));
    return said;
}

std::string SmtpConversation::OnBytes(std::string_view bytes, bool& close)
{
    if (!transaction_ || !transaction_->ReceivingData()) {
        close = true; // never asked for
        return {};
    }
    if (!transaction_->TakeData(bytes))
        return {};
    const SmtpReply end = OnMessageEnd();
    if (end.Positive())
        harmless_ = 0;
    std::string reply = Answer(end, Refused::Message);
    close = closing_;
    return reply;
}

std::string SmtpConversation::OnLimit() { return Say(smtp::TimedOut); }

SmtpReply SmtpConversation::OnEhlo(std::string_view argument)
{
    SmtpReply reply = OnHelo(argument);
    extensions_ = {"SIZE " + std::to_string(side_.limits.messageBytes), "8BITMIME", "PIPELINING"};
    reply.moreLines = extensions_;
    return reply;
}

SmtpReply SmtpConversation::OnHelo(std::string_view)
{
    greeted_ = true;
    transaction_.reset();
    return smtp::Hello;
}

SmtpReply SmtpConversation::OnMail(std::string_view argument)
{
    if (transaction_)
        return smtp::MailAlreadyGiven;
    PathArgument sender = ParseMailArgument(argument, side_.limits.messageBytes);
    if (sender.refusal)
        return *sender.refusal;
    transaction_.emplace(client_, std::move(sender.address), side_.limits.messageBytes);
    return smtp::SenderOk;
}

SmtpReply SmtpConversation::OnRcpt(std::string_view argument)
{
    PathArgument recipient;
    if (rcptRead_ && rcptRead_->first == argument)
        recipient = std::move(rcptRead_->second);
    else
        recipient = ParseRcptArgument(argument);
    rcptRead_.reset();
    if (recipient.refusal)
        return *recipient.refusal;
    if (!side_.allowSourceRoutes && HasSourceRoute(recipient.address))
        return smtp::SourceRouteRefused;
    // Named again: taken already, as other servers answer, and neither asked about nor kept twice.
    if (transaction_->HasRecipient(recipient.address))
        return smtp::RecipientOk;
    if (transaction_->Recipients() >= side_.limits.recipients)
        return smtp::TooManyRecipients;
    const SmtpReply reply = side_.recipientReply ? side_.recipientReply(recipient.address) : smtp::RelayingDenied;
    if (reply.code == 250)
        transaction_->AddRecipient(std::move(recipient.address));
    return reply;
}

// Only a recipient the mail side may have to ask the mail server about waits.
bool SmtpConversation::RcptIsQuick(std::string_view argument) const
{
    if (transaction_->Recipients() >= side_.limits.recipients)
        return true;
    rcptRead_.emplace(std::string(argument), ParseRcptArgument(argument));
    const PathArgument& recipient = rcptRead_->second;
    return recipient.refusal || (!side_.allowSourceRoutes && HasSourceRoute(recipient.address)) || transaction_->HasRecipient(recipient.address) || (side_.recipientReplyIsQuick && side_.recipientReplyIsQuick(recipient.address));
}

SmtpReply SmtpConversation::OnData(std::string_view)
{
    if (transaction_->Recipients() == 0)
        return smtp::NoValidRecipients;
    transaction_->StartData();
    return smtp::StartData;
}

SmtpReply SmtpConversation::OnRset(std::string_view)
{
    transaction_.reset();
    return smtp::ResetDone;
}

SmtpReply SmtpConversation::OnNoop(std::string_view) { return smtp::Ok; }

SmtpReply SmtpConversation::OnQuit(std::string_view)
{
    closing_ = true;
    return smtp::Closing;
}

SmtpReply SmtpConversation::OnVrfy(std::string_view) { return smtp::CannotVerify; }

SmtpReply SmtpConversation::OnHelp(std::string_view) { return smtp::Help; }

// The final "." came: the transaction ends, and the message is refused or handed on.
SmtpReply SmtpConversation::OnMessageEnd()
{
    SmtpTransaction transaction = std::move(*transaction_);
    transaction_.reset();
    const DataFault fault = transaction.Fault();
    if (fault == DataFault::None)
        return side_.deliver ? side_.deliver(transaction.TakeMessage()) : smtp::NoDeliveryNow;
    const bool bare = fault == DataFault::BareLineEnd;
    ServerLog("SMTP " + client_ + ": message from <" + transaction.Message().sender + "> refused: " +
              (bare ? "bare CR or LF" : "over the size limit"));
    return bare ? smtp::BareLineEnd : smtp::MessageTooBig;
}

std::string SmtpConversation::Say(const SmtpReply& reply) const { return ReplyText(reply, side_.hostName); }

std::string SmtpConversation::Answer(const SmtpReply& reply, Refused what) { return reply.Positive() ? Say(reply) : Refuse(reply, what); }

// Every refusal comes here. Those that count towards the error limit: every command that cannot
// be taken as it stands, and a recipient refused for good; a sender refused, a recipient refused
// for now and a message refused do not (but a client that repeats them fills no memory: the
// connection server stops reading it while its replies wait unread).
std::string SmtpConversation::Refuse(const SmtpReply& reply, Refused what)
{
    std::string text = Say(reply);
    const bool counts = what == Refused::Command || (what == Refused::Recipient && reply.Permanent());
    return counts ? CountError(std::move(text)) : text;
}

// One more error after what was just said; at the limit the conversation ends.
std::string SmtpConversation::CountError(std::string said)
{
    if (++errors_ < side_.limits.errors)
        return said;
    closing_ = true;
    ServerLog("SMTP " + client_ + ": too many refused or harmless commands, closed");
    return said + Say(smtp::TooManyErrors);
}

} // namespace kvserver
