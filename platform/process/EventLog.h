#pragma once
// A service's own event log, one file in the prefix's log folder ("log/kvweb.log"), each line the
// local time, the program's tag and the event. Control characters in an event (which may carry a
// client's or a child's text) are written escaped, so one event is always one line.
#include <filesystem>
#include <string>
#include <string_view>

namespace platform::process {

// Where the events go; set once at start, before any thread logs. Until then, and when the file
// cannot be opened, events go to standard error.
void OpenEventLog(const std::filesystem::path& file);
// One line: the time, the tag of the program that logs ("kvweb"), the event.
void WriteEventLog(std::string_view tag, std::string_view message);
// The log's descriptor, for a child's standard error; -1 when not open.
int EventLogDescriptor();

// "\r", "\n" and the other control characters as "\xNN".
std::string EscapeControlCharacters(std::string_view text);

} // namespace platform::process
