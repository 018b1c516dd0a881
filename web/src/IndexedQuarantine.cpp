/*
 * Answers the quarantine listing, "all that match" and the checks of known ids from the quarantine
 * index instead of the files, through one reader kept for each thread. QuarantineIndexNow reopens
 * that reader after a rebuild has replaced the file and returns null for an index of another
 * quarantine root or code page; each of the three entry points then returns no value. Accounts and
 * ids are converted between UTF-8 and the ANSI code page at this boundary.
 */
#include "IndexedQuarantine.h"

#include "domain/config/ConfigKey.h"
#include "domain/quarantine/HeaderLine.h"
#include "text/CodePage.h"

#include <chrono>

namespace korvane::web {

namespace {

namespace qi = quarantineindex;

// "All that match" is read this many ids at a time.
constexpr std::size_t IdsPerLook = 1000;

// Each thread keeps its own reader, so no reader is shared between threads; the flag is set by
// each QuarantineIndexNow call and read right after it on the same thread by
// IndexedQuarantinePage.
thread_local std::optional<qi::IndexReader> threadIndex;
thread_local bool threadIndexIncomplete = false;

// Any other sort name, the empty one included, sorts by date.
qi::SortColumn SortOf(const std::string& sort)
{
    if (sort == "sender")
        return qi::SortColumn::Sender;
    if (sort == "subject")
        return qi::SortColumn::Subject;
    return qi::SortColumn::Date;
}

// Sender and subject are copied as stored, while address and id are converted from ANSI; the date
// is formatted from the stored written time in seconds.
HeaderRecord RecordOf(const qi::IndexedLine& line)
{
    HeaderRecord record;
    record.sender = line.sender;
    record.address = platform::AnsiToUtf8(line.address);
    record.subject = line.subject;
    record.messageId = platform::AnsiToUtf8(line.messageId);
    record.date = FormatHeaderDate(std::chrono::system_clock::from_time_t(static_cast<std::time_t>(line.written)));
    return record;
}

} // namespace

const qi::IndexReader* QuarantineIndexNow()
{
    // A rebuild puts a new file in place: this thread then opens that one.
    if (threadIndex && !threadIndex->Current())
        threadIndex.reset();
    if (!threadIndex)
        threadIndex = qi::IndexReader::Open();
    if (!threadIndex)
        return nullptr;
    const std::optional<qi::IndexState> state = threadIndex->State();
    // A reader whose state cannot be read is dropped, so the next call opens the file again.
    if (!state) {
        threadIndex.reset();
        return nullptr;
    }
    // An index of another quarantine folder, or of texts in another code page, does not answer
    // for this one: the service makes a new one at its next check.
    if (state->root != config::ReadStoreFolders().quarantineRoot || state->codePage != platform::AnsiCodePage())
        return nullptr;
    threadIndexIncomplete = !state->ready;
    return &*threadIndex;
}

std::optional<QuarantinePageLines> IndexedQuarantinePage(const std::string& userId, const QuarantineQuery& query)
{
    const qi::IndexReader* index = QuarantineIndexNow();
    if (!index)
        return std::nullopt;
    qi::PageQuery asked;
    asked.account = platform::Utf8ToAnsi(userId);
    asked.search = query.search;
    asked.sort = SortOf(query.sort);
    asked.descending = query.descending;
    asked.pageSize = query.pageSize;
    asked.page = query.page;
    asked.after = query.after;
    asked.before = query.before;
    const qi::IndexedPage page = index->Page(asked);
    QuarantinePageLines lines;
    for (const qi::IndexedLine& line : page.lines)
        lines.lines.push_back(RecordOf(line));
    // The match count can stop short: moreThanCounted says there are more; total is the account's
    // whole count, whatever the search.
    lines.matching = page.matching.count;
    lines.moreThanCounted = page.matching.more;
    lines.total = static_cast<std::size_t>(index->MessageCount(asked.account));
    lines.page = page.page;
    lines.pages = page.pages;
    lines.hasPrevious = page.hasPrevious;
    lines.hasNext = page.hasNext;
    // First and last row are set only for a page with lines.
    if (!page.lines.empty()) {
        lines.firstRow = page.lines.front().row;
        lines.lastRow = page.lines.back().row;
    }
    lines.incomplete = threadIndexIncomplete;
    return lines;
}

std::optional<std::vector<std::string>> IndexedMatchingIds(const std::string& userId, const std::string& search)
{
    const qi::IndexReader* index = QuarantineIndexNow();
    if (!index)
        return std::nullopt;
    const std::string account = platform::Utf8ToAnsi(userId);
    std::vector<std::string> ids;
    // Each look asks for ids after the last row seen, and a look shorter than IdsPerLook ends the
    // loop: 2500 matches take looks of 1000, 1000 and 500, and exactly 2000 take a third, empty
    // look.
    for (std::int64_t after = 0;;) {
        const auto found = index->MatchingIds(account, search, after, IdsPerLook);
        for (const auto& [row, id] : found)
            ids.push_back(platform::AnsiToUtf8(id));
        if (found.size() < IdsPerLook)
            break;
        after = found.back().first;
    }
    return ids;
}

std::optional<std::vector<std::string>> IndexedKnownIds(const std::string& userId, const std::vector<std::string>& ids)
{
    const qi::IndexReader* index = QuarantineIndexNow();
    if (!index)
        return std::nullopt;
    const std::string account = platform::Utf8ToAnsi(userId);
    std::vector<std::string> known;
    // One Holds lookup for each id; the result keeps the given order and any duplicates.
    for (const std::string& id : ids)
        if (index->Holds(account, platform::Utf8ToAnsi(id)))
            known.push_back(id);
    return known;
}

} // namespace korvane::web
