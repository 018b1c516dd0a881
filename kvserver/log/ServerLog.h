#pragma once
// The filtering service's own log, log/kvserver.log in the prefix. Never given a password.
#include <string>
#include <string_view>
#include <vector>

namespace kvserver {

// One line per message; control characters, which may come from clients, are written escaped
// ("\r", "\n", "\xNN") so that no client text can end a line or forge one.
void ServerLog(std::string_view message);

std::string EscapeControlCharacters(std::string_view text);

// Recipients and outcomes as a log line gives them: "a,b,c".
std::string CommaList(const std::vector<std::string>& items);

} // namespace kvserver
