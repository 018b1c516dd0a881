#pragma once
// The filtering service's own log, log/kvserver.log in the prefix. Never given a password.
#include <string_view>

namespace kvserver {

void ServerLog(std::string_view message);

} // namespace kvserver
