#pragma once
// kvweb's own events, log/kvweb.log in the prefix, through the services' event log (one event a
// line, control characters escaped).
#include "process/EventLog.h"

#include <filesystem>
#include <string_view>

namespace kvweb {

// Where the events go; set once at start, before any thread logs.
void OpenWebLog(const std::filesystem::path& file);
void WebLog(std::string_view message);
// The log's descriptor, handed to the page host as its standard error; -1 when not open.
int WebLogDescriptor();

using platform::process::EscapeControlCharacters;

} // namespace kvweb
