/*
 * Splits text into CR LF lines by advancing a caller-held position. For example, "ab\r\ncd" from 0
 * gives "ab\r\n" (position 4), then "cd" (position -1), then empty.
 */
#include "domain/base/NextLine.h"

namespace korvane {

std::string NextLine(std::string_view text, std::int32_t& position)
{
    if (position < 0 || static_cast<std::size_t>(position) > text.size())
        return {};
    const std::size_t start = static_cast<std::size_t>(position);
    const std::size_t end = text.find("\r\n", start);
    if (end == std::string_view::npos) {
        position = -1;
        return std::string(text.substr(start));
    }
    position = static_cast<std::int32_t>(end + 2);
    return std::string(text.substr(start, end + 2 - start));
}

} // namespace korvane
