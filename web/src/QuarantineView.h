#pragma once
// Which header lines one page of the quarantine shows: search by sender or subject over the whole
// quarantine, sort by date (newest first unless asked), sender or subject, then one page.
#include "HeaderLines.h"

#include <cstdint>
#include <string>
#include <vector>

namespace korvane::web {

struct QuarantineQuery {
    std::string search;         // case-insensitive, in sender or subject
    std::string sort = "date";  // "date", "sender", "subject"
    bool descending = true;
    std::size_t page = 1;       // from 1
    std::size_t pageSize = 25;
    // With the quarantine index, a later page is reached from a line of its neighbour: the page
    // after that line's row, or before it (0: by page number alone).
    std::int64_t after = 0;
    std::int64_t before = 0;
};

struct QuarantinePageLines {
    std::vector<HeaderRecord> lines; // this page's
    std::size_t matching = 0;        // lines that match the search, over all pages
    bool moreThanCounted = false;    // more match than were counted: `matching` is the bound
    std::size_t total = 0;           // all lines
    std::size_t page = 1;            // the page shown (clamped)
    std::size_t pages = 1;           // with moreThanCounted, at least this many
    bool hasPrevious = false;
    bool hasNext = false;
    // The index's rows of the first and last line shown, from which the neighbouring pages are
    // reached (0 when pages go by number).
    std::int64_t firstRow = 0;
    std::int64_t lastRow = 0;
    bool incomplete = false; // the index is still being made from the files
};

// The records that match the search, sorted; damaged records match only an empty search and
// come last.
std::vector<HeaderRecord> MatchingLines(std::vector<HeaderRecord> records, const QuarantineQuery& query);
QuarantinePageLines SelectPage(std::vector<HeaderRecord> records, const QuarantineQuery& query);

} // namespace korvane::web
