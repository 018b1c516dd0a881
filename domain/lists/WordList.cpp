/*
 * ReadWordList takes the first line as the count, hands the next count lines to addFrom and every
 * later line to addBody; FormatWordList writes the same layout. A count above the number of lines
 * just ends the From part early, and a count of 0 or less makes every line a body filter.
 */
#include "domain/lists/WordList.h"

#include "domain/config/Scramble.h"

#include <cstdlib>

namespace korvane {

long WordListCount(std::string_view line)
{
    const std::string text(line);
    // The copy gives strtol a terminated string; a count line "  12abc" still reads 12.
    return std::strtol(text.c_str(), nullptr, 10); // leading white space and a sign, as atoi reads it
}

namespace {

// Splits the text into lines as text mode reads them, without copying.
class LineWalker {
public:
    explicit LineWalker(std::string_view text) : text_(text) {}
    bool Next(std::string_view& line)
    {
        // A final line without LF is still returned, while a text ending in LF yields no empty
        // last line.
        if (at_ >= text_.size())
            return false;
        std::size_t end = text_.find('\n', at_);
        const std::size_t next = end == std::string_view::npos ? text_.size() : end + 1;
        if (end == std::string_view::npos)
            end = text_.size();
        else if (end > at_ && text_[end - 1] == '\r')
            --end;
        line = text_.substr(at_, end - at_);
        at_ = next;
        return true;
    }

private:
    std::string_view text_;
    std::size_t at_ = 0;
};

} // namespace

void ReadWordList(std::string_view text, const FilterSink& addFrom, const FilterSink& addBody)
{
    LineWalker lines(text);
    std::string_view line;
    if (!lines.Next(line))
        return;
    const long count = WordListCount(line);
    std::string clear; // reused for every line
    auto filterOf = [&](std::string_view stored) {
        // The stored line is trimmed at its end, then unscrambled, then trimmed at both ends, so
        // white space that only shows once unscrambled is removed as well.
        clear.assign(TrimTrailingView(stored));
        for (char& c : clear) {
            if (c != '\r' && c != '\n')
                c = static_cast<char>(static_cast<unsigned char>(c) ^ ScrambleByte);
        }
        return TrimView(clear);
    };
    // A line that is empty after trimming still uses up one count, so the boundary between From
    // and body filters stays where the count puts it.
    for (long i = 0; i < count && lines.Next(line); ++i) {
        if (const std::string_view filter = filterOf(line); !filter.empty())
            addFrom(filter);
    }
    while (lines.Next(line)) {
        if (const std::string_view filter = filterOf(line); !filter.empty())
            addBody(filter);
    }
}

std::string FormatWordList(const std::vector<std::string>& fromFilters, const std::vector<std::string>& bodyFilters)
{
    // The count is the From list's size, so reading the text back puts exactly those lines in the
    // From part.
    std::string text = std::to_string(fromFilters.size()) + "\r\n";
    for (const auto* list : {&fromFilters, &bodyFilters}) {
        for (const std::string& filter : *list)
            text += ScrambleLinePreserving(filter) + "\r\n";
    }
    return text;
}

} // namespace korvane
