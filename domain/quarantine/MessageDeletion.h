#pragma once
// Deleting a quarantined message: the filtering service deletes it on the session user's behalf.
#include "domain/config/Session.h"

#include <string>

namespace korvane {

void DeleteQuarantinedMessage(Session& session, const std::string& messageId);

} // namespace korvane
