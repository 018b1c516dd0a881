#include "domain/quarantineindex/IndexReader.h"

#include "ascii/Ascii.h"
#include "domain/base/SingleName.h"
#include "domain/quarantine/QuarantineLayout.h"

#include <algorithm>
#include <sqlite3.h>
#include <sys/stat.h>

namespace korvane::quarantineindex {

namespace {

// The trigram index finds substrings of three characters or more; a shorter search scans.
constexpr std::size_t TrigramLength = 3;
// A trigram found in this few rows is rare enough: the others are not asked about.
constexpr std::int64_t RareEnough = 64;
// Trigrams are first counted up to this many rows, then up to eight times as many each round, so
// that the common ones of a search ("sen" of "sender12") are never counted through.
constexpr std::int64_t FirstCountBound = 1024;
constexpr std::int64_t CountBoundGrowth = 8;

// The characters of a valid UTF-8 text without control characters, each as its bytes; nullopt
// for anything else, which the trigram index is not asked about.
std::optional<std::vector<std::string_view>> Characters(std::string_view text)
{
    std::vector<std::string_view> characters;
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3 : (lead >> 3) == 0x1e ? 4 : 0;
        if (length == 0 || at + length > text.size() || lead < 0x20 || lead == 0x7f)
            return std::nullopt;
        for (std::size_t i = 1; i < length; ++i)
            if ((static_cast<unsigned char>(text[at + i]) & 0xc0) != 0x80)
                return std::nullopt;
        characters.push_back(text.substr(at, length));
        at += length;
    }
    return characters;
}

// A text as an FTS5 string: quoted, its quotes doubled.
std::string Quoted(std::string_view text)
{
    std::string quoted = "\"";
    for (const char c : text) {
        quoted += c;
        if (c == '"')
            quoted += '"';
    }
    return quoted + "\"";
}

struct SortSql {
    const char* key;   // the sorted expression, as its index has it
    const char* index; // that index
};

SortSql SortOf(SortColumn sort)
{
    switch (sort) {
    case SortColumn::Sender: return {"m.sender", "messages_by_sender"};
    case SortColumn::Subject: return {"m.subject", "messages_by_subject"};
    case SortColumn::Date: break;
    }
    return {"m.minute", "messages_by_date"};
}

constexpr const char* LineColumns = "m.id, m.sender, f.name, m.subject, m.message, m.written, m.score";
constexpr const char* Filter = "(kv_contains(m.sender, ?3) OR kv_contains(m.subject, ?3))";

IndexedLine LineOf(const Statement& row)
{
    return {row.Integer(0), row.Text(1), row.Text(2), row.Text(3), row.Text(4), row.Integer(5), row.OptionalReal(6)};
}

// Where a page starts: a row it follows (or precedes), or an offset.
struct PageStart {
    bool fromRow = false;
    bool backwards = false; // the page ends before the row
    std::int64_t row = 0;
    std::size_t offset = 0;
};

} // namespace

// How a search is answered: every row of the account checked, or the rows that hold the search's
// rarest trigram checked.
struct SearchPlan {
    std::string needle;   // the search in lower case; empty: no search
    std::string trigram;  // the FTS5 string of the trigram asked for; empty: scan
};

std::optional<IndexReader> IndexReader::Open(const std::filesystem::path& file)
{
    std::string problem;
    auto db = Database::Open(file, Database::Mode::Read, problem);
    if (!db)
        return std::nullopt;
    return IndexReader(std::move(*db));
}

bool IndexReader::Current() const
{
    struct stat status {};
    return ::stat(db_.File().c_str(), &status) == 0 && static_cast<std::uint64_t>(status.st_ino) == db_.Inode();
}

std::optional<IndexState> IndexReader::State() const { return ReadIndexState(db_.Handle()); }

std::int64_t IndexReader::AccountOf(const std::string& userId, std::int64_t* messages) const
{
    if (!IsSingleName(userId))
        return 0;
    const bool administrator = IsAdministrator(userId);
    // As a folder is found on disk: as spelled, else the first that differs only in ASCII case.
    for (const char* sql : {"SELECT id, messages FROM accounts WHERE name = ?1 AND kind = ?2",
                            "SELECT id, messages FROM accounts WHERE name = ?1 COLLATE NOCASE AND kind = ?2 ORDER BY id LIMIT 1"}) {
        Statement query(db_.Handle(), sql);
        query.Bind(1, std::string_view(userId))
            .Bind(2, static_cast<std::int64_t>(administrator ? AccountKind::Administrator : AccountKind::Addresses));
        if (query.Step() == SQLITE_ROW) {
            if (messages)
                *messages = query.Integer(1);
            return query.Integer(0);
        }
        if (administrator)
            break;
    }
    return 0;
}

// The trigram of the search that the fewest rows hold, when they are fewer than the account's
// messages: checking those rows is then the least work.
SearchPlan IndexReader::PlanSearch(std::int64_t messages, const std::string& search) const
{
    SearchPlan plan;
    plan.needle = platform::ascii::Lowered(search);
    const auto characters = Characters(plan.needle);
    if (!characters || characters->size() < TrigramLength)
        return plan;
    std::vector<std::string> trigrams;
    for (std::size_t i = 0; i + TrigramLength <= characters->size(); ++i) {
        const char* begin = (*characters)[i].data();
        const std::string_view& last = (*characters)[i + TrigramLength - 1];
        const std::string trigram = Quoted(std::string_view(begin, static_cast<std::size_t>(last.data() + last.size() - begin)));
        if (std::find(trigrams.begin(), trigrams.end(), trigram) == trigrams.end())
            trigrams.push_back(trigram);
    }
    Statement probe(db_.Handle(), "SELECT count(*) FROM (SELECT 1 FROM message_text WHERE message_text MATCH ?1 LIMIT ?2)");
    for (std::int64_t bound = std::min(FirstCountBound, messages);; bound = std::min(bound * CountBoundGrowth, messages)) {
        std::int64_t fewest = bound;
        for (std::size_t i = 0; i < trigrams.size() && fewest > RareEnough; ++i) {
            probe.Reset();
            probe.Bind(1, std::string_view(trigrams[i])).Bind(2, fewest);
            if (probe.Step() != SQLITE_ROW)
                continue;
            if (const std::int64_t rows = probe.Integer(0); rows < fewest) {
                fewest = rows;
                plan.trigram = trigrams[i];
            }
        }
        if (!plan.trigram.empty() || bound >= messages)
            return plan;
    }
}

MatchCount IndexReader::CountMatches(std::int64_t account, std::int64_t messages, const SearchPlan& plan) const
{
    MatchCount counted;
    if (plan.needle.empty()) {
        counted.count = static_cast<std::size_t>(std::max<std::int64_t>(messages, 0)); // an account's own total is exact
        return counted;
    }
    Statement query(db_.Handle(),
                    !plan.trigram.empty() ? "SELECT count(*) FROM (SELECT 1 FROM message_text t CROSS JOIN messages m ON m.id = t.rowid "
                                            "WHERE message_text MATCH ?1 AND m.account = ?2 AND (kv_contains(m.sender, ?3) OR "
                                            "kv_contains(m.subject, ?3)) LIMIT ?4)"
                                          : "SELECT count(*) FROM (SELECT 1 FROM messages m INDEXED BY messages_by_id "
                                            "WHERE ?1 IS NOT NULL AND m.account = ?2 AND (kv_contains(m.sender, ?3) OR "
                                            "kv_contains(m.subject, ?3)) LIMIT ?4)");
    query.Bind(1, std::string_view(plan.trigram))
        .Bind(2, account)
        .BindBlob(3, plan.needle)
        .Bind(4, static_cast<std::int64_t>(CountBound + 1));
    const std::int64_t count = query.Step() == SQLITE_ROW ? query.Integer(0) : 0;
    counted.more = count > static_cast<std::int64_t>(CountBound);
    counted.count = static_cast<std::size_t>(std::clamp<std::int64_t>(count, 0, CountBound));
    return counted;
}

IndexedPage IndexReader::Page(const PageQuery& query) const
{
    IndexedPage page;
    std::int64_t messages = 0;
    const std::int64_t account = AccountOf(query.account, &messages);
    if (account == 0)
        return page;
    const SearchPlan plan = PlanSearch(messages, query.search);
    const std::string& needle = plan.needle;
    page.matching = CountMatches(account, messages, plan);
    const std::size_t size = std::max<std::size_t>(query.pageSize, 1);
    const std::size_t counted = std::min<std::size_t>(page.matching.count, CountBound);
    // Pages within the bound are reached by their offset; later ones from a neighbouring row.
    const std::size_t directPages = std::max<std::size_t>((counted + size - 1) / size, 1);
    page.pages = needle.empty() ? std::max<std::size_t>((page.matching.count + size - 1) / size, 1) : directPages;

    const SortSql sort = SortOf(query.sort);
    PageStart start;
    std::string cursorKey;
    std::string cursorMessage;
    std::int64_t cursorNumber = 0;
    if (const std::int64_t row = query.after ? query.after : query.before; row != 0) {
        Statement cursor(db_.Handle(), std::string("SELECT ") + sort.key + ", m.message FROM messages m WHERE m.id = ?1 AND m.account = ?2");
        cursor.Bind(1, row).Bind(2, account);
        if (cursor.Step() == SQLITE_ROW) {
            start.fromRow = true;
            start.backwards = query.after == 0;
            start.row = row;
            if (query.sort == SortColumn::Date)
                cursorNumber = cursor.Integer(0);
            else
                cursorKey = cursor.Text(0);
            cursorMessage = cursor.Text(1);
        }
    }
    if (start.fromRow) {
        page.page = std::max<std::size_t>(query.page, 1);
    } else {
        page.page = std::clamp<std::size_t>(query.page, 1, directPages);
        start.offset = (page.page - 1) * size;
    }

    // Rows in page order; backwards, the rows before the cursor nearest first.
    const bool descending = query.descending != start.backwards;
    const char* direction = descending ? " DESC" : "";
    // Few matches are found through the trigram and put in order; many are met soon enough
    // walking the sorted index.
    const bool fromMatches = !plan.trigram.empty() && !page.matching.more;
    std::string sql = std::string("SELECT ") + LineColumns + " FROM ";
    if (fromMatches)
        sql += "message_text t CROSS JOIN messages m ON m.id = t.rowid JOIN folders f ON f.id = m.folder "
               "WHERE message_text MATCH ?1 AND m.account = ?2 AND ";
    else
        sql += std::string("messages m INDEXED BY ") + sort.index + " JOIN folders f ON f.id = m.folder "
               "WHERE ?1 IS NOT NULL AND m.account = ?2 AND ";
    sql += needle.empty() ? "?3 IS NOT NULL" : Filter;
    if (start.fromRow)
        sql += std::string(" AND (") + sort.key + ", m.message, m.id) " + (descending ? "<" : ">") + " (?4, ?5, ?6)";
    sql += std::string(" ORDER BY ") + sort.key + direction + ", m.message" + direction + ", m.id" + direction +
           " LIMIT ?7 OFFSET ?8";
    Statement lines(db_.Handle(), sql);
    lines.Bind(1, std::string_view(plan.trigram)).Bind(2, account).BindBlob(3, needle);
    if (query.sort == SortColumn::Date)
        lines.Bind(4, cursorNumber);
    else
        lines.Bind(4, std::string_view(cursorKey));
    lines.Bind(5, std::string_view(cursorMessage)).Bind(6, start.row);
    lines.Bind(7, static_cast<std::int64_t>(size + 1)).Bind(8, static_cast<std::int64_t>(start.offset));
    while (lines.Step() == SQLITE_ROW)
        page.lines.push_back(LineOf(lines));
    const bool extra = page.lines.size() > size;
    if (extra)
        page.lines.pop_back();
    if (start.backwards) {
        std::reverse(page.lines.begin(), page.lines.end());
        page.hasPrevious = extra;
        page.hasNext = true;
        if (!extra)
            page.page = 1;
    } else {
        page.hasNext = extra;
        page.hasPrevious = start.fromRow || page.page > 1;
    }
    return page;
}

std::vector<std::pair<std::int64_t, std::string>> IndexReader::MatchingIds(const std::string& userId, const std::string& search,
                                                                           std::int64_t after, std::size_t limit) const
{
    std::vector<std::pair<std::int64_t, std::string>> ids;
    std::int64_t messages = 0;
    const std::int64_t account = AccountOf(userId, &messages);
    if (account == 0)
        return ids;
    const SearchPlan plan = PlanSearch(messages, search);
    const std::string& needle = plan.needle;
    std::string sql = !plan.trigram.empty() ? "SELECT m.id, m.message FROM message_text t CROSS JOIN messages m ON m.id = t.rowid "
                                "WHERE message_text MATCH ?1 AND m.account = ?2 AND t.rowid > ?4 AND "
                              : "SELECT m.id, m.message FROM messages m WHERE ?1 IS NOT NULL AND m.account = ?2 AND m.id > ?4 AND ";
    sql += needle.empty() ? "?3 IS NOT NULL" : Filter;
    sql += !plan.trigram.empty() ? " ORDER BY t.rowid LIMIT ?5" : " ORDER BY m.id LIMIT ?5";
    Statement query(db_.Handle(), sql);
    query.Bind(1, std::string_view(plan.trigram))
        .Bind(2, account)
        .BindBlob(3, needle)
        .Bind(4, after)
        .Bind(5, static_cast<std::int64_t>(limit));
    while (query.Step() == SQLITE_ROW)
        ids.emplace_back(query.Integer(0), query.Text(1));
    return ids;
}

bool IndexReader::Holds(const std::string& userId, const std::string& messageId) const
{
    const std::int64_t account = AccountOf(userId);
    if (account == 0)
        return false;
    Statement query(db_.Handle(), "SELECT 1 FROM messages WHERE account = ?1 AND message = ?2");
    query.Bind(1, account).Bind(2, std::string_view(messageId));
    return query.Step() == SQLITE_ROW;
}

std::int64_t IndexReader::MessageCount(const std::string& userId) const
{
    std::int64_t messages = 0;
    return AccountOf(userId, &messages) ? messages : 0;
}

Totals IndexReader::AllTotals() const
{
    Totals totals;
    Statement query(db_.Handle(), "SELECT coalesce(sum(messages), 0), count(DISTINCT CASE WHEN messages > 0 THEN name END) FROM accounts");
    if (query.Step() == SQLITE_ROW) {
        totals.messages = query.Integer(0);
        totals.accounts = query.Integer(1);
    }
    return totals;
}

std::vector<Arrival> IndexReader::ArrivedBetween(const std::string& accountName, std::int64_t after, std::int64_t upTo) const
{
    std::vector<Arrival> arrivals;
    Statement query(db_.Handle(),
                    "SELECT m.message, f.name, m.file, m.written, m.size FROM accounts a "
                    "JOIN messages m INDEXED BY messages_by_arrival ON m.account = a.id JOIN folders f ON f.id = m.folder "
                    "WHERE a.name = ?1 AND a.kind = 0 AND m.arrived > ?2 AND m.arrived <= ?3");
    query.Bind(1, std::string_view(accountName)).Bind(2, after).Bind(3, upTo);
    while (query.Step() == SQLITE_ROW)
        arrivals.push_back({query.Text(0), query.Text(1), query.Text(2), query.Integer(3), static_cast<std::uint64_t>(query.Integer(4))});
    return arrivals;
}

} // namespace korvane::quarantineindex
