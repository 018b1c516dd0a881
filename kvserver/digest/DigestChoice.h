#pragma once
// An account's own choice of the quarantine digest (SDG), kept with the account's other values
// below Accounts\<id> of the configuration key.
#include "stores/CommandOutcome.h"

#include <string>
#include <string_view>

namespace kvserver {

// Only the account itself or the administrator changes an account's choice.
CommandOutcome SaveDigestChoice(const std::string& userId, std::string_view payload);

} // namespace kvserver
