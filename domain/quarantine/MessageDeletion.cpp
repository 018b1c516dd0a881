/*
 * Deletes a quarantined message by sending a DEL frame, whose payload is the message id, through a
 * server link built for the session.
 */
#include "domain/quarantine/MessageDeletion.h"

#include "domain/protocol/CommandFrame.h"
#include "domain/serverlink/ServerLink.h"

namespace korvane {

void DeleteQuarantinedMessage(Session& session, const std::string& messageId)
{
    ServerLink(session).SendReloaded(BuildFrame(Command::DeleteMessage, messageId));
}

} // namespace korvane
