/*
 * Turns ServerLink's three ways of sending into one call to SendServerCommand, with the host taken
 * from the session's settings and the session's user id.
 */
#include "domain/serverlink/ServerLink.h"

#include "domain/serverlink/internal/ServerConversation.h"

namespace korvane {

void ServerLink::Send(const CommandFrame& frame) const
{
    SendServerCommand(session_.settings.filteringServiceHost, session_.userId, frame);
}

void ServerLink::SendReloaded(const CommandFrame& frame) const
{
    // The reload comes first, so the host in Send is the one currently stored.
    session_.Reload();
    Send(frame);
}

void ServerLink::SendForSignedInUser(Command command, std::string_view payload) const
{
    if (!session_.SignedIn())
        return;
    SendReloaded(BuildFrame(command, payload));
}

} // namespace korvane
