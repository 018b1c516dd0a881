#pragma once
// The quarantine tree: message deletion, account folders and address folders.
#include "domain/config/ConfigKey.h"
#include "domain/lists/ListFiles.h"
#include "stores/CommandOutcome.h"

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

// The account folder of a user as a drive path, created when missing; empty when it cannot be.
std::string EnsureAccountFolder(const std::string& userId);

// The list file that a change of this user's list goes to, its account folder created when the
// file lies there; empty when there is none.
std::string ListFileForChange(const std::string& userId, korvane::ListFile list);

} // namespace kvserver
