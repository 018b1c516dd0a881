#pragma once
// Which header lines one page of the quarantine shows: search by sender or subject over the whole
// quarantine, sort by date (newest first unless asked), sender or subject, then one page.
#include "HeaderLines.h"

#include <string>
#include <vector>

namespace korvane::web {

struct QuarantineQuery {
    std::string search;         // case-insensitive, in sender or subject
    std::string sort = "date";  // "date", "sender", "subject"
    bool descending = true;
    std::size_t page = 1;       // from 1
    std::size_t pageSize = 25;
};

struct QuarantinePageLines {
    std::vector<HeaderRecord> lines; // this page's
    std::size_t matching = 0;        // lines that match the search, over all pages
    std::size_t total = 0;           // all lines
    std::size_t page = 1;            // the page shown (clamped)
    std::size_t pages = 1;
};

// The records that match the search, sorted; damaged records match only an empty search and
// come last.
std::vector<HeaderRecord> MatchingLines(std::vector<HeaderRecord> records, const QuarantineQuery& query);
QuarantinePageLines SelectPage(std::vector<HeaderRecord> records, const QuarantineQuery& query);

} // namespace korvane::web
