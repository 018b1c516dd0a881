#include "mail/SmtpConversation.h"

#include "log/ServerLog.h"

#include <algorithm>
#include <cctype>

namespace kvserver {

namespace {

// Raw bytes asked for in DATA: up to a line end, in pieces of this size.
constexpr std::size_t DataPiece = 8192;
constexpr std::size_t AddressBytes = 256;

bool SameWord(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y)); });
}

bool StartsWithWord(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && SameWord(text.substr(0, prefix.size()), prefix);
}

std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    return text;
}

// A mailbox as MAIL and RCPT carry it: printable, no blanks or brackets, one "@" with text on
// both sides (the null sender aside).
bool PlausibleAddress(std::string_view address)
{
    if (address.size() > AddressBytes)
        return false;
    for (unsigned char c : address) {
        if (c <= ' ' || c == 0x7f || c == '<' || c == '>' || c == '\\' || c == '"')
            return false;
    }
    const std::size_t at = address.rfind('@');
    return at != std::string_view::npos && at > 0 && at + 1 < address.size() && address.find('@') == at;
}

// "<address> PARAM=VALUE ..." after "FROM:" or "TO:"; false when the brackets are not there.
bool SplitPath(std::string_view text, std::string& address, std::vector<std::string_view>& parameters)
{
    text = Trimmed(text);
    if (text.empty() || text.front() != '<')
        return false;
    const std::size_t close = text.find('>');
    if (close == std::string_view::npos)
        return false;
    address.assign(text.substr(1, close - 1));
    std::string_view rest = text.substr(close + 1);
    if (!rest.empty() && rest.front() != ' ')
        return false;
    while (!(rest = Trimmed(rest)).empty()) {
        const std::size_t end = std::min(rest.find(' '), rest.size());
        parameters.push_back(rest.substr(0, end));
        rest.remove_prefix(end);
    }
    return true;
}

bool AllDigits(std::string_view text)
{
    return !text.empty() && text.size() <= 19 && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

} // namespace

SmtpConversation::SmtpConversation(std::string client, const MailSide& side, std::function<void()> ended)
    : client_(std::move(client)), side_(side), ended_(std::move(ended))
{
    message_.client = client_;
}

SmtpConversation::~SmtpConversation()
{
    if (ended_)
        ended_();
}

platform::net::Wanted SmtpConversation::Next() const
{
    // The message comes as raw bytes, so that the line ends it really has can be checked.
    return inData_ ? platform::net::Wanted{DataPiece, true} : platform::net::Wanted{};
}

bool SmtpConversation::Quick(std::string_view unit) const
{
    if (inData_) {
        // Only the line ".\r\n" ends the message (and writes it to disk); every other piece is
        // kept in memory, the blank line after the header too.
        const std::string_view end = ".\r\n";
        return pendingLine_.size() + unit.size() != end.size() || !end.starts_with(pendingLine_) ||
               end.substr(pendingLine_.size()) != unit;
    }
    if (!StartsWithWord(unit, "RCPT TO:") || !inMail_ || message_.recipients.size() >= side_.limits.recipients)
        return true; // answered without asking anyone
    std::string recipient;
    std::vector<std::string_view> parameters;
    if (!SplitPath(unit.substr(8), recipient, parameters))
        return true;
    return side_.recipientReplyIsQuick && side_.recipientReplyIsQuick(recipient);
}

std::string SmtpConversation::OnLimit() { return "421 4.4.2 " + side_.hostName + " timeout, closing\r\n"; }

std::string SmtpConversation::Refused(std::string reply, bool& close)
{
    if (++errors_ >= side_.limits.errors) {
        close = true;
        ServerLog("SMTP " + client_ + ": too many refused commands, closed");
        return reply + "421 4.7.0 " + side_.hostName + " too many errors, closing\r\n";
    }
    return reply;
}

std::string SmtpConversation::OnLine(std::string_view line, bool& close)
{
    if (line.size() > side_.limits.commandBytes)
        return Refused("500 5.5.2 line too long\r\n", close);
    const std::size_t blank = std::min(line.find(' '), line.size());
    return OnCommand(line.substr(0, blank), Trimmed(line.substr(blank)), close);
}

std::string SmtpConversation::OnCommand(std::string_view verb, std::string_view argument, bool& close)
{
    if (SameWord(verb, "EHLO") || SameWord(verb, "HELO")) {
        if (argument.empty())
            return Refused("501 5.5.4 a domain or address literal is needed\r\n", close);
        greeted_ = true;
        Reset();
        if (SameWord(verb, "HELO"))
            return "250 " + side_.hostName + "\r\n";
        return "250-" + side_.hostName + "\r\n250-SIZE " + std::to_string(side_.limits.messageBytes) +
               "\r\n250-8BITMIME\r\n250 PIPELINING\r\n";
    }
    if (SameWord(verb, "MAIL"))
        return greeted_ ? OnMail(argument) : Refused("503 5.5.1 EHLO or HELO first\r\n", close);
    if (SameWord(verb, "RCPT")) {
        if (!inMail_)
            return Refused("503 5.5.1 MAIL first\r\n", close);
        const std::string reply = OnRcpt(argument);
        return reply.starts_with('5') ? Refused(reply, close) : reply;
    }
    if (SameWord(verb, "DATA")) {
        if (!argument.empty())
            return Refused("501 5.5.4 DATA takes no argument\r\n", close);
        if (!inMail_)
            return Refused("503 5.5.1 MAIL first\r\n", close);
        if (message_.recipients.empty())
            return Refused("554 5.5.1 no valid recipients\r\n", close);
        return OnData();
    }
    if (SameWord(verb, "RSET")) {
        Reset();
        return "250 2.0.0 reset\r\n";
    }
    if (SameWord(verb, "NOOP"))
        return "250 2.0.0 OK\r\n";
    if (SameWord(verb, "QUIT")) {
        close = true;
        return "221 2.0.0 " + side_.hostName + " closing\r\n";
    }
    if (SameWord(verb, "VRFY"))
        return "252 2.1.5 cannot verify, but will accept the message for hosted recipients\r\n";
    if (SameWord(verb, "HELP"))
        return "214 2.0.0 EHLO HELO MAIL RCPT DATA RSET NOOP QUIT\r\n";
    return Refused("500 5.5.2 command not recognised\r\n", close);
}

std::string SmtpConversation::OnMail(std::string_view argument)
{
    if (inMail_)
        return "503 5.5.1 MAIL already given\r\n";
    if (!StartsWithWord(argument, "FROM:"))
        return "501 5.5.4 syntax: MAIL FROM:<address>\r\n";
    std::string sender;
    std::vector<std::string_view> parameters;
    if (!SplitPath(argument.substr(5), sender, parameters) || (!sender.empty() && !PlausibleAddress(sender)))
        return "501 5.1.7 bad sender address\r\n";
    for (std::string_view parameter : parameters) {
        if (StartsWithWord(parameter, "SIZE=")) {
            const std::string_view size = parameter.substr(5);
            if (!AllDigits(size))
                return "501 5.5.4 bad SIZE\r\n";
            if (std::stoull(std::string(size)) > side_.limits.messageBytes)
                return "552 5.3.4 message size exceeds the limit\r\n";
        } else if (!SameWord(parameter, "BODY=7BIT") && !SameWord(parameter, "BODY=8BITMIME")) {
            return "555 5.5.4 parameter not recognised\r\n";
        }
    }
    inMail_ = true;
    message_.sender = sender;
    return "250 2.1.0 sender OK\r\n";
}

std::string SmtpConversation::OnRcpt(std::string_view argument)
{
    if (!StartsWithWord(argument, "TO:"))
        return "501 5.5.4 syntax: RCPT TO:<address>\r\n";
    std::string recipient;
    std::vector<std::string_view> parameters;
    if (!SplitPath(argument.substr(3), recipient, parameters) || !PlausibleAddress(recipient))
        return "501 5.1.3 bad recipient address\r\n";
    if (!parameters.empty())
        return "555 5.5.4 parameter not recognised\r\n";
    if (message_.recipients.size() >= side_.limits.recipients)
        return "452 4.5.3 too many recipients\r\n";
    const std::string reply = side_.recipientReply ? side_.recipientReply(recipient) : "550 5.7.1 relaying denied\r\n";
    if (reply.starts_with("250"))
        message_.recipients.push_back(recipient);
    return reply;
}

std::string SmtpConversation::OnData()
{
    inData_ = true;
    message_.data.clear();
    pendingLine_.clear();
    bareLineEnd_ = false;
    tooBig_ = false;
    return "354 end data with <CR><LF>.<CR><LF>\r\n";
}

std::string SmtpConversation::OnBytes(std::string_view bytes, bool&)
{
    pendingLine_.append(bytes);
    if (pendingLine_.back() != '\n') {
        // A line longer than a piece: it counts against the size as it comes.
        if (message_.data.size() + pendingLine_.size() > side_.limits.messageBytes + DataPiece) {
            tooBig_ = true;
            pendingLine_.clear();
        }
        return {};
    }
    std::string line;
    line.swap(pendingLine_);
    return OnDataLine(line);
}

std::string SmtpConversation::OnDataLine(const std::string& line)
{
    // Only CR LF ends a line; a CR anywhere else, or an LF without its CR, is a bare line end.
    const bool crlf = line.size() >= 2 && line[line.size() - 2] == '\r';
    if (!crlf || line.find('\r') != line.size() - 2) {
        bareLineEnd_ = true;
        return {};
    }
    if (line != ".\r\n") {
        if (message_.data.size() + line.size() > side_.limits.messageBytes)
            tooBig_ = true;
        else if (!tooBig_)
            message_.data += line;
        return {};
    }
    inData_ = false;
    std::string reply;
    if (bareLineEnd_) {
        ServerLog("SMTP " + client_ + ": message from <" + message_.sender + "> refused: bare CR or LF");
        reply = "554 5.6.0 message refused: a bare CR or LF is not a line end\r\n";
    } else if (tooBig_) {
        ServerLog("SMTP " + client_ + ": message from <" + message_.sender + "> refused: over the size limit");
        reply = "552 5.3.4 message size exceeds the limit\r\n";
    } else {
        reply = side_.deliver ? side_.deliver(std::move(message_)) : "451 4.3.0 mail cannot be taken now\r\n";
    }
    Reset();
    return reply;
}

void SmtpConversation::Reset()
{
    inMail_ = false;
    inData_ = false;
    message_ = ReceivedMessage{};
    message_.client = client_;
    pendingLine_.clear();
    bareLineEnd_ = false;
    tooBig_ = false;
}

} // namespace kvserver
