#include "HeaderLines.h"

#include <cctype>
#include <cstdio>

namespace korvane::web {

namespace {

// One field at `at`: three or more digits of length, then the text. Lengths of four digits only
// come from damaged files; three digits are read first, and more only when three do not fit.
bool ReadField(const std::string& text, std::size_t& at, std::string& field)
{
    if (at + 3 > text.size())
        return false;
    for (std::size_t i = 0; i < 3; ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[at + i])))
            return false;
    const std::size_t length = std::stoul(text.substr(at, 3));
    if (at + 3 + length > text.size())
        return false;
    field = text.substr(at + 3, length);
    at += 3 + length;
    return true;
}

} // namespace

std::vector<HeaderRecord> ParseHeaderLines(const std::string& text)
{
    std::vector<HeaderRecord> records;
    std::size_t at = 0;
    while (at < text.size()) {
        HeaderRecord record;
        std::size_t next = at;
        if (ReadField(text, next, record.sender) && ReadField(text, next, record.address) &&
            ReadField(text, next, record.subject) && ReadField(text, next, record.messageId) &&
            ReadField(text, next, record.date) && (record.date.empty() || record.date.size() == 17)) {
            records.push_back(std::move(record));
            at = next;
            continue;
        }
        HeaderRecord damaged;
        damaged.damaged = true;
        damaged.rest = text.substr(at);
        records.push_back(std::move(damaged));
        break;
    }
    return records;
}

std::string SortableDate(const std::string& date)
{
    int month = 0, day = 0, year = 0, hour = 0, minute = 0;
    char meridiem[3] = {};
    if (date.size() != 17 || std::sscanf(date.c_str(), "%2d/%2d/%2d %2d:%2d %2s", &month, &day, &year, &hour, &minute, meridiem) != 6)
        return {};
    hour %= 12;
    if (meridiem[0] == 'P')
        hour += 12;
    char out[32];
    std::snprintf(out, sizeof out, "%04d-%02d-%02d %02d:%02d", (year >= 70 ? 1900 : 2000) + year, month, day, hour, minute);
    return out;
}

} // namespace korvane::web
