/*
 * Checks POP3 credentials in one conversation: connect to port 110, read the greeting, send USER,
 * send PASS only after USER is accepted, then always send QUIT. Both the greeting's text and the
 * QUIT reply are only read or logged.
 */
#include "domain/signin/internal/Pop3SignIn.h"

#include "domain/log/DebugLog.h"
#include "net/LineSession.h"

namespace korvane {

namespace {

using platform::net::Exchange;

// A reply shorter than three characters does not compare equal, so it counts as a refusal.
bool IsOk(const std::string& reply) { return reply.compare(0, 3, "+OK") == 0; }

} // namespace

std::int16_t CheckPop3Password(const std::string& host, const std::string& userId, const std::string& password)
{
    platform::net::Socket socket;
    if (platform::net::Socket::CreateTcp(socket) != platform::err::Success)
        return signIn::NoSocket;
    in_addr address{};
    if (platform::net::ResolveIPv4(host, address) != platform::err::Success) {
        DebugLog("cannot resolve the POP3 host \"" + host + "\"");
        return signIn::Unreachable;
    }
    if (socket.Connect(address, Pop3Port) != platform::err::Success)
        return signIn::Unreachable;
    std::string greeting;
    platform::net::ReadReply(socket, greeting, platform::net::ReplySeconds);
    // Starts as Refused, so a missing or non-+OK reply to either command ends refused.
    std::int16_t result = signIn::Refused;
    const std::string userReply = Exchange(socket, "USER " + userId + "\r\n");
    DebugLog("Cur User Id = " + userId + " : " + userReply);
    if (IsOk(userReply)) {
        const std::string passReply = Exchange(socket, "PASS " + password + "\r\n");
        DebugLog("Pwd =  : " + passReply); // blank where the password would stand: it is never logged
        if (IsOk(passReply))
            result = signIn::Accepted;
    }
    DebugLog("QUIT = : " + Exchange(socket, "QUIT\r\n"));
    return result;
}

} // namespace korvane
