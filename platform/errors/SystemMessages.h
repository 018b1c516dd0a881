#pragma once
// The system's message table: one sentence per error code, in our own words.
#include "errors/ErrorCodes.h"

#include <string>

namespace platform {

// The message text for a code, ending with CR LF; empty when the table has no text for it.
std::string SystemMessageText(ErrorCode code);

} // namespace platform
