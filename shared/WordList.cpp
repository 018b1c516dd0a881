/*
 * Reads and writes a word list whose first line counts the From filters that follow it, with the
 * body filters after them. Each filter line passes through ScrambleLinePreserving on the way in
 * and on the way out, and written lines end in CR LF.
 */
#include "shared/WordList.h"

#include "shared/Scramble.h"

#include <cstdlib>

namespace korvane {

namespace {

constexpr std::string_view WhiteSpace = " \t\r\n\v\f";

} // namespace

std::string TrimTrailingWhiteSpace(std::string_view text)
{
    const std::size_t last = text.find_last_not_of(WhiteSpace);
    return last == std::string_view::npos ? std::string() : std::string(text.substr(0, last + 1));
}

std::string TrimWhiteSpace(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(WhiteSpace);
    if (first == std::string_view::npos)
        return {};
    return TrimTrailingWhiteSpace(text.substr(first));
}

long WordListCount(std::string_view line)
{
    const std::string text(line);
    // A first line without a leading number gives 0, so every following line then goes to the body
    // filters.
    return std::strtol(text.c_str(), nullptr, 10); // leading white space and a sign, as atoi reads it
}

void ReadWordList(const std::vector<std::string>& lines, const std::function<void(const std::string&)>& addFrom,
                  const std::function<void(const std::string&)>& addBody)
{
    if (lines.empty())
        return;
    const long count = WordListCount(lines[0]);
    auto filterOf = [](const std::string& line) {
        // Trailing white space is removed before scrambling, and any white space left at either
        // end is removed after it.
        return TrimWhiteSpace(ScrambleLinePreserving(TrimTrailingWhiteSpace(line)));
    };
    std::size_t next = 1;
    // A blank filter line still uses up one From slot. For "2", "a", "", "b", From gets only "a"
    // and the body gets "b".
    for (long i = 0; i < count && next < lines.size(); ++i, ++next) {
        if (const std::string filter = filterOf(lines[next]); !filter.empty())
            addFrom(filter);
    }
    for (; next < lines.size(); ++next) {
        if (const std::string filter = filterOf(lines[next]); !filter.empty())
            addBody(filter);
    }
}

std::string FormatWordList(const std::vector<std::string>& fromFilters, const std::vector<std::string>& bodyFilters)
{
    std::string text = std::to_string(fromFilters.size()) + "\r\n";
    for (const auto* list : {&fromFilters, &bodyFilters}) {
        for (const std::string& filter : *list)
            text += ScrambleLinePreserving(filter) + "\r\n";
    }
    return text;
}

} // namespace korvane
