/*
 * Splits text into non-empty lines at each LF, dropping one CR before it.
 */
#include "TextLines.h"

namespace korvane::web {

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // A CR-only line is empty once stripped, so "a", CR LF, CR LF, "b" gives two entries.
        if (!line.empty())
            lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

} // namespace korvane::web
