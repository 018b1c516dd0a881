#pragma once
#include <string_view>

namespace platform::files {

// Windows's file-name patterns: "*" any run of characters, "?" any one character, ASCII case
// ignored. A trailing ".*" also matches names without a dot ("*.*" matches every name), and a
// trailing "." matches names that have no dot.
bool MatchesPattern(std::string_view name, std::string_view pattern);

bool HasWildcards(std::string_view pattern);

} // namespace platform::files
