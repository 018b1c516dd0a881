#pragma once
// kvscan's own events, log/kvscan.log in the prefix (rspamd keeps its own log in scan/log; Redis
// writes to this one).
#include "process/EventLog.h"

#include <string_view>

namespace kvscan {

inline void ScanLog(std::string_view message) { platform::process::WriteEventLog("kvscan", message); }

} // namespace kvscan
