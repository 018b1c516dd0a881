#pragma once
// The quarantine tree: message deletion, account folders and address folders.
#include "domain/config/ConfigKey.h"
#include "domain/lists/ListFiles.h"
#include "stores/AtomicFile.h"
#include "stores/CommandOutcome.h"

#include <optional>

#include <string>
#include <string_view>

namespace kvserver {

using korvane::config::ReadStoreFolders;
using korvane::config::StoreFolders;

CommandOutcome DeleteMessage(const std::string& userId, std::string_view messageId);
CommandOutcome AddAccount(std::string_view account);
CommandOutcome DeleteAccount(std::string_view account);
// "account\address"
CommandOutcome AddAddress(std::string_view accountAndAddress);
CommandOutcome DeleteAddress(std::string_view accountAndAddress);

// The list file that a change of this user's list goes to, placed below the quarantine root or
// the program folder; nothing when there is none.
std::optional<PlacedFile> ListFileForChange(const std::string& userId, korvane::ListFile list);

// Whether a name stands for the administrator's folder however it is written: on the Windows
// file system the quarantine came from, "ADMIN" is the same folder as "admin".
bool IsAdministratorFolder(std::string_view name);

// Removes what killed list writers left in the program folder and in every account folder.
void RemoveListLeftovers();

} // namespace kvserver
