#pragma once
#include <string>
#include <string_view>

namespace korvane {

// A value of Accounts\<accountId> below the configuration key, as its text up to the first NUL;
// empty when the id is not a single name, the subkey or value is missing, or the value does not
// fit 511 bytes. Neither unscrambles nor converts.
std::string ReadAccountValue(std::string_view accountId, std::string_view valueName);

} // namespace korvane
