#pragma once
// The answer both sides of the web benchmark give: the page module and the bare FastCGI loop.
#include <string_view>

inline constexpr std::string_view HelloBody = "<p>Hello from a page</p>\n";
