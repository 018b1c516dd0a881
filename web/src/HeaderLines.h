#pragma once
// The quarantine's header lines as records: five length-prefixed fields each, concatenated. A
// text that does not parse ends in one damaged record holding the rest, so a bad file shows as
// bad and never breaks the page.
#include <string>
#include <vector>

namespace korvane::web {

struct HeaderRecord {
    std::string sender;
    std::string address;
    std::string subject;
    std::string messageId;
    std::string date; // "%m/%d/%y %I:%M %p" or empty
    bool damaged = false;
    std::string rest; // the unparsed text of a damaged record
};

std::vector<HeaderRecord> ParseHeaderLines(const std::string& text);

// "12/15/26 03:04 PM" as a sortable "2026-12-15 15:04"; empty when the text is not such a date.
std::string SortableDate(const std::string& date);

} // namespace korvane::web
