#pragma once
#include <string_view>

namespace korvane {

// A user id, account id, address or message id may become part of a file, folder or registry
// path only when it is one name: not empty, not "." or "..", and without "\", "/" or ":".
bool IsSingleName(std::string_view name);

} // namespace korvane
