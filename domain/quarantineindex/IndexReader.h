#pragma once
// Reading the quarantine index as the site's pages, the status page and the digests do: a page
// of one account's messages at a time, sorted and searched, counts that stop at a bound, and the
// arrivals since a time. Never more of an account than a page needs: the sorted indexes give the
// first lines, a later page is reached from the last line of the one before (or by an offset
// within the bound), and a search that matches many messages is answered from the sorted index
// too, while one that matches few is answered from the trigram index.
#include "domain/quarantineindex/IndexDatabase.h"
#include "domain/quarantineindex/IndexWriter.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvane::quarantineindex {

// Counts of matches are exact up to this many; beyond it they read "more than".
inline constexpr std::size_t CountBound = 10000;

enum class SortColumn { Date, Sender, Subject };

struct PageQuery {
    std::string account;     // the user id as the pages know it (8-bit, as the folder is named)
    std::string search;      // UTF-8 as typed: a substring of sender or subject, ASCII case ignored
    SortColumn sort = SortColumn::Date;
    bool descending = true;
    std::size_t pageSize = 25;
    std::size_t page = 1;    // from 1
    std::int64_t after = 0;  // a row: the page starts after it (0: none)
    std::int64_t before = 0; // a row: the page ends before it (0: none)
};

struct IndexedLine {
    std::int64_t row = 0;
    std::string sender;  // UTF-8
    std::string address; // the address folder's name, 8-bit
    std::string subject; // UTF-8
    std::string messageId; // 8-bit
    std::int64_t written = 0; // seconds since the epoch
    std::optional<double> score;
};

struct MatchCount {
    std::size_t count = 0;
    bool more = false; // more than CountBound matched the search; `count` is then CountBound
};

struct IndexedPage {
    std::vector<IndexedLine> lines;
    MatchCount matching;    // of the search (or all the account's messages)
    std::size_t page = 1;   // the page shown
    std::size_t pages = 1;  // as far as counted: with matching.more, at least this many
    bool hasPrevious = false;
    bool hasNext = false;
};

// A message that arrived in an account's address folders, for a digest.
struct Arrival {
    std::string messageId;
    std::string folder;
    std::string file;
    std::int64_t written = 0; // seconds
    std::uint64_t size = 0;
};

struct Totals {
    std::int64_t messages = 0;
    std::int64_t accounts = 0; // accounts that hold messages
};

struct SearchPlan;

class IndexReader {
public:
    // nullopt when there is no index at `file` or it cannot be read.
    static std::optional<IndexReader> Open(const std::filesystem::path& file = IndexDatabasePath());

    // Whether the file at the path is still the one this reader opened (a rebuild makes a new one).
    bool Current() const;
    std::optional<IndexState> State() const;

    IndexedPage Page(const PageQuery& query) const;
    // Every message id of the account that matches the search, in row order from `after`, at most
    // `limit` of them: "all that match", a bounded piece at a time.
    std::vector<std::pair<std::int64_t, std::string>> MatchingIds(const std::string& account, const std::string& search,
                                                                  std::int64_t after, std::size_t limit) const;
    // Whether the account holds a message of that id.
    bool Holds(const std::string& account, const std::string& messageId) const;
    // The account's messages: all of them, exactly.
    std::int64_t MessageCount(const std::string& account) const;
    Totals AllTotals() const;

    // The messages of the account folder of that name (its address folders) that arrived after
    // `after` and up to `upTo` (ns since the epoch), in no order.
    std::vector<Arrival> ArrivedBetween(const std::string& account, std::int64_t after, std::int64_t upTo) const;

private:
    explicit IndexReader(Database db) : db_(std::move(db)) {}
    // The account's row for a user id: the administrator's own folder for "admin", else the
    // account folder of that name (as spelled, else the first that differs only in ASCII case).
    std::int64_t AccountOf(const std::string& userId, std::int64_t* messages = nullptr) const;
    SearchPlan PlanSearch(std::int64_t messages, const std::string& search) const;
    MatchCount CountMatches(std::int64_t account, std::int64_t messages, const SearchPlan& plan) const;

    Database db_;
};

} // namespace korvane::quarantineindex
