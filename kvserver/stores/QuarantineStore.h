#pragma once
// The quarantine tree: message deletion, account folders and address folders.
#include "stores/CommandOutcome.h"

#include <string>
#include <string_view>

namespace kvserver {

CommandOutcome DeleteMessage(const std::string& userId, std::string_view messageId);
CommandOutcome AddAccount(std::string_view account);
CommandOutcome DeleteAccount(std::string_view account);
// "account\address"
CommandOutcome AddAddress(std::string_view accountAndAddress);
CommandOutcome DeleteAddress(std::string_view accountAndAddress);

// The account folder of a user as a drive path, created when missing; empty when it cannot be.
std::string EnsureAccountFolder(const std::string& userId);

} // namespace kvserver
