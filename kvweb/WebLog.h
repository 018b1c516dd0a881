#pragma once
// kvweb's own events, log/kvweb.log in the prefix. Control characters in a message (which may
// carry a client's text) are written escaped, so one event is always one line.
#include <filesystem>
#include <string_view>

namespace kvweb {

// Where the events go; set once at start, before any thread logs.
void OpenWebLog(const std::filesystem::path& file);
void WebLog(std::string_view message);
// The log's descriptor, handed to the page host as its standard error; -1 when not open.
int WebLogDescriptor();

std::string EscapeControlCharacters(std::string_view text);

} // namespace kvweb
