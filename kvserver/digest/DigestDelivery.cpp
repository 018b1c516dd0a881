/*
 * Sends a digest over one SMTP session. The mail server is taken from settings read anew at each
 * call, and the session is refused when it would reach this service's own address and port. It
 * then runs the greeting, EHLO, an optional sign-in, MAIL FROM, one RCPT per recipient, DATA and
 * the dot-stuffed message. A failing step records why, sends QUIT and returns false. Recipients
 * that were refused while others were taken still count as success, with failure naming them.
 */
#include "digest/DigestDelivery.h"

#include "domain/config/Settings.h"
#include "domain/salvage/SmtpClient.h"
#include "net/Network.h"

#include <chrono>

namespace kvserver {

namespace {

constexpr std::uint16_t SmtpPort = 25;

// A line that begins with a dot gets another, so that none ends the data early.
std::string DotStuffed(const std::string& mail)
{
    std::string wire;
    wire.reserve(mail.size() + 64);
    bool lineStart = true;
    for (const char c : mail) {
        // lineStart begins true, so the first line is checked too: ".x" becomes "..x", and a line
        // of one dot becomes "..".
        if (lineStart && c == '.')
            wire += '.';
        wire += c;
        lineStart = c == '\n';
    }
    // A message without a final line end gets CR LF, so its last line is complete before the data
    // ends.
    if (!wire.ends_with("\r\n"))
        wire += "\r\n";
    return wire;
}

} // namespace

bool DeliverDigest(const DigestRoute& route, const std::string& from, const std::vector<std::string>& to,
                   const std::string& mail, std::string& failure)
{
    korvane::Settings settings;
    // Read at each delivery, so a changed MailServerName counts from the next digest on.
    korvane::ReloadSettings(settings);
    in_addr address{};
    if (settings.mailServerHost.empty() ||
        platform::net::ResolveIPv4(settings.mailServerHost, address) != platform::err::Success) {
        failure = "MailServerName \"" + settings.mailServerHost + "\" does not resolve";
        return false;
    }
    const std::uint16_t port = platform::net::MappedPort(SmtpPort);
    // The port is compared after the same port map this service uses, so a match means the digest
    // would come back to this service.
    if (address.s_addr == route.ownAddress.s_addr && port == route.ownPort) {
        failure = "MailServerName names this gateway itself";
        return false;
    }
    korvane::SmtpClient link;
    const std::string greeting = link.Open(address, port, std::chrono::seconds(30));
    if (!link.IsOpen()) {
        failure = "the mail server cannot be reached";
        return false;
    }
    // Records the step and the first line of the reply, then sends QUIT; it returns false so that
    // each caller can return its result directly.
    auto failed = [&](const std::string& step, const std::string& reply) {
        failure = "the mail server answered " + step + " with " + korvane::FirstLine(reply);
        link.Quit();
        return false;
    };
    if (!korvane::IsPositive(greeting))
        return failed("the greeting", greeting);
    // EHLO: a mail server offers AUTH only in an extended session.
    if (const std::string reply = link.Hello(route.hostName); !korvane::IsPositive(reply))
        return failed("EHLO", reply);
    // A sign-in is tried only when a user name is set, and only a 235 reply counts as taken.
    if (!settings.mailUserName.empty() && !link.SignIn(settings.mailUserName, settings.mailPassword).starts_with("235")) {
        failure = "the mail server refused the user name and password";
        link.Quit();
        return false;
    }
    if (const std::string reply = link.Say("MAIL FROM:<" + from + ">\r\n"); !korvane::IsPositive(reply))
        return failed("MAIL FROM", reply);
    std::string refused;
    std::size_t taken = 0;
    // Every recipient is tried even after one is refused. Each refusal adds "address (first reply
    // line)" to refused, separated by commas.
    for (const std::string& recipient : to) {
        const std::string reply = link.Say("RCPT TO:<" + recipient + ">\r\n");
        if (korvane::IsPositive(reply))
            ++taken;
        else
            refused += (refused.empty() ? "" : ", ") + recipient + " (" + korvane::FirstLine(reply) + ")";
    }
    if (taken == 0) {
        failure = "the mail server refused every recipient: " + refused;
        link.Quit();
        return false;
    }
    // DATA must be answered with 354, the invitation to send the message, before any message bytes
    // go out.
    if (const std::string reply = link.Say("DATA\r\n"); !reply.starts_with("354"))
        return failed("DATA", reply);
    if (const std::string reply = link.SendData(DotStuffed(mail)); !korvane::IsPositive(reply))
        return failed("the message", reply);
    link.Quit();
    // On success, failure is empty or names the recipients that were refused.
    failure = refused.empty() ? std::string() : "refused for " + refused;
    return true;
}

} // namespace kvserver
