#pragma once
// What a user's action on a quarantined message teaches the content scanner: a deleted message was
// spam, a salvaged one (once the mail server took it) was good. The filtering service reads the
// message from the user's own quarantine and hands it to the scanner; the pages never talk to the
// scanner themselves.
#include "domain/config/Session.h"
#include "domain/protocol/CommandFrame.h"

#include <string>

namespace korvane {

// Sent only while someone is signed in, before the message leaves the quarantine. Its outcome is
// only logged: a lesson that fails never fails the user's action.
void TeachScanner(Session& session, const std::string& messageId, Lesson lesson);

} // namespace korvane
