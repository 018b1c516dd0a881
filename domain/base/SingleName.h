#pragma once
#include <string_view>

namespace korvane {

// A user id, account id, address or message id may become part of a file, folder or registry
// path only when it is one name: not empty, not "." or "..", without "\", "/" or ":", and, as a
// Windows file name would be, without a control character or any of * ? " < > |.
bool IsSingleName(std::string_view name);

} // namespace korvane
