#pragma once
// The object's lists as lines: entries end with CR LF or LF; empty lines are no entries.
#include <string>
#include <vector>

namespace korvane::web {

std::vector<std::string> Lines(const std::string& text);

// An entry travels to the filtering service as one command line: one line, at most 255 bytes.
inline bool IsListEntry(const std::string& text)
{
    return !text.empty() && text.size() <= 255 && text.find_first_of("\r\n") == std::string::npos;
}

} // namespace korvane::web
