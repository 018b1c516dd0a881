#pragma once
#include <string_view>

namespace platform::com {

// Automation names (methods, parameters, "True") compare without ASCII case.
bool NamesEqualNoCase(std::u16string_view a, std::string_view b);

} // namespace platform::com
