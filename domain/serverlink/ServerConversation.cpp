/*
 * Holds one command conversation with the filtering service on port 25. It resolves the host,
 * connects and waits for a greeting, then sends the UID frame, the command and QUIT, and only logs
 * each reply.
 */
#include "domain/serverlink/internal/ServerConversation.h"

#include "domain/log/DebugLog.h"
#include "net/Network.h"
#include "net/LineSession.h"

namespace korvane {

namespace {

using platform::net::Socket;

// Sends one frame, reads its reply and logs both.
void Exchange(Socket& socket, const std::string& frame, const std::string& loggable, bool announceWait)
{
    DebugLog("sending: " + loggable);
    if (announceWait)
        DebugLog("waiting");
    DebugLog("received: " + platform::net::Exchange(socket, frame));
}

// Connects and waits for the greeting; false when the conversation cannot go on.
bool ConnectAndGreet(const std::string& host, const in_addr& address, Socket& socket)
{
    // A server that accepts the connection but stays silent gets a fresh socket each round. After
    // GreetingAttempts silent rounds (3), the command is given up.
    for (int attempt = 1;; ++attempt) {
        if (Socket::CreateTcp(socket) != platform::err::Success)
            return false;
        DebugLog("connecting to :" + host);
        const auto connected = socket.Connect(address, FilteringServicePort);
        DebugLog("back from connect");
        if (connected != platform::err::Success) {
            socket.Close();
            return false;
        }
        DebugLog("connected - waiting to receive response");
        std::string greeting;
        // The greeting's content is not checked; any non-empty reply lets the conversation go on.
        platform::net::ReadReply(socket, greeting, platform::net::GreetingSeconds);
        if (!greeting.empty()) {
            DebugLog("received: " + greeting);
            return true;
        }
        DebugLog("no response");
        socket.Close();
        if (attempt == GreetingAttempts) {
            DebugLog("giving up after " + std::to_string(GreetingAttempts) + " attempts without a greeting - command not sent");
            return false;
        }
        DebugLog("reconnecting");
    }
}

} // namespace

void SendServerCommand(const std::string& host, const std::string& userId, const CommandFrame& frame)
{
    in_addr address{};
    if (platform::net::ResolveIPv4(host, address) != platform::err::Success) {
        DebugLog("cannot resolve the filtering service host \"" + host + "\" - command not sent");
        return;
    }
    Socket socket;
    if (!ConnectAndGreet(host, address, socket))
        return;
    const std::string uid = UidFrame(userId);
    Exchange(socket, uid, uid, true);
    // The command is logged in its loggable form, while the socket gets frame.text.
    Exchange(socket, frame.text, frame.loggable, false);
    const std::string quit = QuitFrame();
    Exchange(socket, quit, quit, false);
    socket.Close();
    DebugLog("done");
}

} // namespace korvane
