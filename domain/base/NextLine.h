#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace korvane {

// The next line of a text from `position`, with its CR LF; the last piece of a text that does not
// end in CR LF comes without one and sets `position` to -1. An empty string: no lines are left.
std::string NextLine(std::string_view text, std::int32_t& position);

} // namespace korvane
