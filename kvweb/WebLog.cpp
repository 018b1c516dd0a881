/*
 * Forwards kvweb's event log to the platform event log, tagging each message "kvweb".
 */
#include "WebLog.h"

namespace kvweb {

void OpenWebLog(const std::filesystem::path& file) { platform::process::OpenEventLog(file); }

void WebLog(std::string_view message) { platform::process::WriteEventLog("kvweb", message); }

int WebLogDescriptor() { return platform::process::EventLogDescriptor(); }

} // namespace kvweb
