/*
 * Sends a TeachScanner command with the lesson and message id through the session's server link.
 */
#include "domain/quarantine/ScannerLesson.h"

#include "domain/serverlink/ServerLink.h"

namespace korvane {

void TeachScanner(Session& session, const std::string& messageId, Lesson lesson)
{
    ServerLink(session).SendForSignedInUser(Command::TeachScanner, LessonPayload(lesson, messageId));
}

} // namespace korvane
