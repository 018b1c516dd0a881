#pragma once
// Every reply the mail side gives an SMTP client: a code, an enhanced status code (RFC 3463) and a
// text, named here once and put on the wire by ReplyText alone. The conversation, the recipient
// checks (HostedDomains, RecipientCallout) and the delivery of a message (MailDelivery) answer
// with these names, so that a reply is found, and changed, in one place.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kvserver {

// A reply only views its texts, which must outlive it: the fixed ones named below (or literals),
// and for moreLines the lines its maker keeps. The host name is added by ReplyText.
struct SmtpReply {
    constexpr SmtpReply() = default;
    constexpr SmtpReply(std::uint16_t replyCode, std::string_view enhanced, std::string_view words, bool afterHostName = false)
        : code(replyCode), status(enhanced), text(words), namesHost(afterHostName)
    {
    }

    std::uint16_t code = 0;
    std::string_view status; // "x.y.z"; none on the replies that greet
    std::string_view text;
    bool namesHost = false; // the text follows the server's host name
    // The lines after the first of a reply of several (EHLO's extensions).
    std::span<const std::string> moreLines;

    bool Positive() const { return code < 400; }
    bool Permanent() const { return code >= 500; }
};

// The reply as it goes on the wire: each line "code status text" (a hyphen after the code on all
// but the last) and CR LF.
std::string ReplyText(const SmtpReply& reply, std::string_view hostName);

namespace smtp {

// Greeting and leaving
inline constexpr SmtpReply Hello{250, {}, {}, true};
inline constexpr SmtpReply Closing{221, "2.0.0", "closing", true};
inline constexpr SmtpReply TimedOut{421, "4.4.2", "timeout, closing", true};
inline constexpr SmtpReply TooManyErrors{421, "4.7.0", "too many errors, closing", true};

// Commands
inline constexpr SmtpReply Ok{250, "2.0.0", "OK"};
inline constexpr SmtpReply ResetDone{250, "2.0.0", "reset"};
inline constexpr SmtpReply CannotVerify{252, "2.1.5", "cannot verify, but will accept the message for hosted recipients"};
inline constexpr SmtpReply Help{214, "2.0.0", "EHLO HELO MAIL RCPT DATA RSET NOOP QUIT"};
inline constexpr SmtpReply LineTooLong{500, "5.5.2", "line too long"};
inline constexpr SmtpReply CommandUnrecognised{500, "5.5.2", "command not recognised"};
inline constexpr SmtpReply DomainNeeded{501, "5.5.4", "a domain or address literal is needed"};
inline constexpr SmtpReply NoArgumentTaken{501, "5.5.4", "DATA takes no argument"};
inline constexpr SmtpReply HelloFirst{503, "5.5.1", "EHLO or HELO first"};
inline constexpr SmtpReply MailFirst{503, "5.5.1", "MAIL first"};

// The sender (MAIL)
inline constexpr SmtpReply SenderOk{250, "2.1.0", "sender OK"};
inline constexpr SmtpReply MailAlreadyGiven{503, "5.5.1", "MAIL already given"};
inline constexpr SmtpReply MailSyntax{501, "5.5.4", "syntax: MAIL FROM:<address>"};
inline constexpr SmtpReply BadSender{501, "5.1.7", "bad sender address"};
inline constexpr SmtpReply BadSize{501, "5.5.4", "bad SIZE"};
inline constexpr SmtpReply ParameterUnrecognised{555, "5.5.4", "parameter not recognised"};

// The recipients (RCPT)
inline constexpr SmtpReply RecipientOk{250, "2.1.5", "recipient OK"};
inline constexpr SmtpReply RcptSyntax{501, "5.5.4", "syntax: RCPT TO:<address>"};
inline constexpr SmtpReply BadRecipient{501, "5.1.3", "bad recipient address"};
inline constexpr SmtpReply SourceRouteRefused{550, "5.1.3", "source routes (% or ! in the local part) are not accepted"};
inline constexpr SmtpReply TooManyRecipients{452, "4.5.3", "too many recipients"};
inline constexpr SmtpReply RelayingDenied{550, "5.7.1", "relaying denied: not a hosted domain"};
inline constexpr SmtpReply UnknownUser{550, "5.1.1", "unknown user"};
inline constexpr SmtpReply RecipientNotVerifiedNow{451, "4.4.1", "the mail server cannot verify this recipient now, try again later"};

// The message (DATA)
inline constexpr SmtpReply NoValidRecipients{554, "5.5.1", "no valid recipients"};
inline constexpr SmtpReply StartData{354, {}, "end data with <CR><LF>.<CR><LF>"};
inline constexpr SmtpReply BareLineEnd{554, "5.6.0", "message refused: a bare CR or LF is not a line end"};
inline constexpr SmtpReply MessageTooBig{552, "5.3.4", "message size exceeds the limit"};
inline constexpr SmtpReply MessageAccepted{250, "2.0.0", "message accepted"};
inline constexpr SmtpReply MessageNotKept{451, "4.3.0", "the message could not be kept, try again later"};
inline constexpr SmtpReply NoDeliveryNow{451, "4.3.0", "mail cannot be taken now"};
inline constexpr SmtpReply NoRelayNow{451, "4.3.0", "mail for this recipient cannot be taken now"};

} // namespace smtp

} // namespace kvserver
