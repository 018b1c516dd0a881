#pragma once
#include <string>

namespace korvane {

inline constexpr long LastErrorCode = -1;

// The system's message text for `code` (LastErrorCode: the calling thread's last error), with the
// line break at its end; empty when the system has no text for it.
std::string SystemErrorText(long code = LastErrorCode);

} // namespace korvane
