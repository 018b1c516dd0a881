#pragma once
// An account's own spam threshold (SSC), kept with the account's other values below Accounts\<id>
// of the configuration key: the scanner's score at or above it makes a message spam for that
// account. None means the setting SpamScoreDefault decides.
#include "stores/CommandOutcome.h"

#include <string>
#include <string_view>

namespace kvserver {

// Only the account itself or the administrator changes an account's threshold; 1.0 to 50.0 with
// at most one decimal, or nothing to take the default again.
CommandOutcome SaveSpamScore(const std::string& userId, std::string_view payload);

} // namespace kvserver
