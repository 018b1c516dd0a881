/*
 * Parses the MAIL and RCPT arguments of an SMTP command into an address and, when refused, the
 * reply to send. SplitPath pulls the bracketed address and the blank-separated parameters out of
 * the text after FROM: or TO:. PlausibleAddress then checks the mailbox, and RefusedParameter vets
 * MAIL's SIZE and BODY. The parameters are string_views into the caller's line and are used before
 * the parse returns.
 */
#include "mail/SmtpArguments.h"

#include "ascii/Ascii.h"

#include <algorithm>
#include <vector>

namespace kvserver {

namespace {

using platform::ascii::EqualIgnoringCase;
using platform::ascii::StartsWithIgnoringCase;

constexpr std::size_t AddressBytes = 256;

std::string_view Trimmed(std::string_view text)
{
    // Only spaces are trimmed; a tab stays and, inside an address, is refused by PlausibleAddress.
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
    // An address longer than 256 bytes is refused before its characters are looked at.
    if (address.size() > AddressBytes)
        return false;
    for (unsigned char c : address) {
        // The test c <= ' ' covers control bytes and the blank, and 0x7f is DEL.
        if (c <= ' ' || c == 0x7f || c == '<' || c == '>' || c == '\\' || c == '"')
            return false;
    }
    const std::size_t at = address.rfind('@');
    // rfind equal to find means exactly one "@": "a@b" passes, while "@b", "a@" and "a@b@c" do
    // not.
    return at != std::string_view::npos && at > 0 && at + 1 < address.size() && address.find('@') == at;
}

// "<address> PARAM=VALUE ..." after "FROM:" or "TO:"; false when the brackets are not there.
bool SplitPath(std::string_view text, std::string& address, std::vector<std::string_view>& parameters)
{
    text = Trimmed(text);
    if (text.empty() || text.front() != '<')
        return false;
    // The address ends at the first ">", so "<a>b>" yields "a" and then fails the blank check
    // below.
    const std::size_t close = text.find('>');
    if (close == std::string_view::npos)
        return false;
    address.assign(text.substr(1, close - 1));
    std::string_view rest = text.substr(close + 1);
    // A blank must follow ">": "<a@b>x" is refused, while "<a@b> SIZE=10" gives one parameter.
    if (!rest.empty() && rest.front() != ' ')
        return false;
    while (!(rest = Trimmed(rest)).empty()) {
        // On the last parameter find gives npos, and min turns it into the length of what is left.
        const std::size_t end = std::min(rest.find(' '), rest.size());
        parameters.push_back(rest.substr(0, end));
        rest.remove_prefix(end);
    }
    return true;
}

bool AllDigits(std::string_view text)
{
    // At most 19 digits keeps the number within 64 bits, so stoull never throws on it.
    return !text.empty() && text.size() <= 19 && std::all_of(text.begin(), text.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
}

// The first MAIL parameter that refuses the sender: a SIZE that is no number or over the limit,
// anything but SIZE and BODY.
std::optional<SmtpReply> RefusedParameter(const std::vector<std::string_view>& parameters, std::size_t messageBytes)
{
    // Parameters are judged in order and the first refusal wins: "SIZE=x BODY=FOO" gives BadSize.
    for (std::string_view parameter : parameters) {
        if (StartsWithIgnoringCase(parameter, "SIZE=")) {
            const std::string_view size = parameter.substr(5);
            if (!AllDigits(size))
                return smtp::BadSize;
            if (std::stoull(std::string(size)) > messageBytes)
                return smtp::MessageTooBig;
        } else if (!EqualIgnoringCase(parameter, "BODY=7BIT") && !EqualIgnoringCase(parameter, "BODY=8BITMIME")) {
            return smtp::ParameterUnrecognised;
        }
    }
    return std::nullopt;
}

} // namespace

CommandLine SplitCommandLine(std::string_view line)
{
    // With no blank the whole line is the verb and the argument is empty: "QUIT" gives "QUIT" and
    // "".
    const std::size_t blank = std::min(line.find(' '), line.size());
    return {line.substr(0, blank), Trimmed(line.substr(blank))};
}

PathArgument ParseMailArgument(std::string_view argument, std::size_t messageBytes)
{
    PathArgument sender;
    std::vector<std::string_view> parameters;
    // An empty address passes as the null sender without the plausibility check, and parameters
    // are judged only once the path itself is accepted.
    if (!StartsWithIgnoringCase(argument, "FROM:"))
        sender.refusal = smtp::MailSyntax;
    else if (!SplitPath(argument.substr(5), sender.address, parameters) || (!sender.address.empty() && !PlausibleAddress(sender.address)))
        sender.refusal = smtp::BadSender;
    else
        sender.refusal = RefusedParameter(parameters, messageBytes);
    return sender;
}

PathArgument ParseRcptArgument(std::string_view argument)
{
    PathArgument recipient;
    std::vector<std::string_view> parameters;
    // Unlike MAIL, an empty address fails here because PlausibleAddress needs an "@", and any
    // parameter at all is refused.
    if (!StartsWithIgnoringCase(argument, "TO:"))
        recipient.refusal = smtp::RcptSyntax;
    else if (!SplitPath(argument.substr(3), recipient.address, parameters) || !PlausibleAddress(recipient.address))
        recipient.refusal = smtp::BadRecipient;
    else if (!parameters.empty())
        recipient.refusal = smtp::ParameterUnrecognised;
    return recipient;
}

bool HasSourceRoute(std::string_view address)
{
    // Without an "@", rfind's npos makes the whole address the local part: "a%b@c" and "x!y" both
    // count as routed, while "a@b%c" does not.
    const std::string_view local = address.substr(0, address.rfind('@'));
    return local.find_first_of("%!") != std::string_view::npos;
}

} // namespace kvserver
