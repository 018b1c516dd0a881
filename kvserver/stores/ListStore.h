#pragma once
// A user's friends.txt and phrases.txt: one entry per line, each ended by CR LF.
#include "domain/lists/ListFiles.h"
#include "stores/CommandOutcome.h"

#include <string>
#include <string_view>

namespace kvserver {

// Adds each blank-separated address that the list does not hold yet.
CommandOutcome AddFriends(const std::string& userId, std::string_view addresses);
CommandOutcome AddListEntry(const std::string& userId, korvane::ListFile list, std::string_view entry);
CommandOutcome DeleteListEntry(const std::string& userId, korvane::ListFile list, std::string_view entry);

} // namespace kvserver
