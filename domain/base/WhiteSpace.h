#pragma once
// Trimming white space (blank, tab, CR, LF, VT, FF) as every reader of the system's texts does.
#include <string>
#include <string_view>

namespace korvane {

inline constexpr std::string_view WhiteSpace = " \t\r\n\v\f";

inline std::string_view TrimTrailingView(std::string_view text)
{
    const std::size_t last = text.find_last_not_of(WhiteSpace);
    return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

inline std::string_view TrimView(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(WhiteSpace);
    return first == std::string_view::npos ? std::string_view() : TrimTrailingView(text.substr(first));
}

inline std::string TrimTrailingWhiteSpace(std::string_view text) { return std::string(TrimTrailingView(text)); }
inline std::string TrimWhiteSpace(std::string_view text) { return std::string(TrimView(text)); }

} // namespace korvane
