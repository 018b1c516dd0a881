// The quarantine page from the filtering service's index against the page from the web object's
// header lines for the same files: the same lines in the same order, after every kind of change;
// searches that find what the header lines' search finds; counts that stop at their bound; and
// every page reached from its neighbour.
#include "SiteHandlerFixture.h"

#include "HeaderLines.h"
#include "IndexedQuarantine.h"
#include "QuarantineView.h"

#include "index/QuarantineIndex.h"
#include "mail/QuarantineWriter.h"
#include "stores/QuarantineStore.h"

#include "domain/quarantineindex/IndexReader.h"
#include "domain/quarantineindex/IndexWriter.h"
#include "text/CodePage.h"

#include <algorithm>
#include <functional>
#include <thread>

namespace sitetest {

namespace {

namespace fs = std::filesystem;
namespace qi = korvane::quarantineindex;
using namespace std::chrono_literals;

// Formats a query for failure messages, e.g. "sort=date desc page=2 size=5 q=".
std::string Describe(const QuarantineQuery& query)
{
    return "sort=" + query.sort + (query.descending ? " desc" : " asc") + " page=" + std::to_string(query.page) + " size=" +
           std::to_string(query.pageSize) + " q=" + query.search;
}

// Joins each record as "sender | address | subject | messageId | date", so two pages compare as
// string lists; the later `fields` lambda relies on this order, with sender at 0 and message id at
// 3.
std::vector<std::string> LinesOf(const QuarantinePageLines& page)
{
    std::vector<std::string> lines;
    for (const HeaderRecord& record : page.lines)
        lines.push_back(record.sender + " | " + record.address + " | " + record.subject + " | " + record.messageId + " | " +
                        record.date);
    return lines;
}

// Each test gets an index service whose database sits at the same path that IndexFile gives;
// TearDown stops the service.
class IndexedQuarantineTest : public SiteTest {
protected:
    void TearDown() override { index.Stop(); }

    fs::path IndexFile() const { return prefix.Path() / "quarantine-index.db"; }

    void StartIndex()
    {
        // The start time in nanoseconds lets the poll below reject a state that was checked before
        // this start.
        const std::int64_t started =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
        index.Start();
        // Polls up to 3000 times, 10 ms apart (about 30 s), until the index reports itself ready
        // and checked after the start.
        for (int i = 0; i < 3000; ++i) {
            const auto reader = qi::IndexReader::Open(IndexFile());
            const auto state = reader ? reader->State() : std::nullopt;
            if (state && state->ready && state->checked > started)
                return;
            std::this_thread::sleep_for(10ms);
        }
        FAIL() << "the index was not made";
    }

    // The page as the web object's header lines give it today.
    QuarantinePageLines FromHeaderLines(const std::string& user, const QuarantineQuery& query)
    {
        // The reference page: the web object's header lines for `user`, parsed and paged with the
        // same query the indexed page gets.
        auto object = WebObject::Create();
        EXPECT_TRUE(object);
        object->Call("SetCurrentUser", {user});
        return SelectPage(ParseHeaderLines(object->Text("GetHeaders")), query);
    }

    void ExpectSamePages(const std::string& user, const std::string& step)
    {
        // 3 sorts × 2 directions × 2 pages at five lines a page gives 12 queries, plus 4 searches,
        // for 16 in all.
        std::vector<QuarantineQuery> queries;
        for (const char* sort : {"date", "sender", "subject"})
            for (const bool descending : {true, false})
                for (const std::size_t page : {1, 2}) {
                    QuarantineQuery query;
                    query.sort = sort;
                    query.descending = descending;
                    query.page = page;
                    query.pageSize = 5;
                    queries.push_back(query);
                }
        for (const char* search : {"OFFER", "x.o", "s1", "no such text"}) {
            QuarantineQuery query;
            query.search = search;
            query.pageSize = 5;
            queries.push_back(query);
        }
        // Each query must give the same lines, matching count, page count and page number from
        // both sources.
        for (const QuarantineQuery& query : queries) {
            const std::optional<QuarantinePageLines> indexed = IndexedQuarantinePage(user, query);
            ASSERT_TRUE(indexed) << step;
            const QuarantinePageLines today = FromHeaderLines(user, query);
            EXPECT_EQ(LinesOf(*indexed), LinesOf(today)) << step << ": " << Describe(query);
            EXPECT_EQ(indexed->matching, today.matching) << step << ": " << Describe(query);
            EXPECT_EQ(indexed->pages, today.pages) << step << ": " << Describe(query);
            EXPECT_EQ(indexed->page, today.page) << step << ": " << Describe(query);
        }
    }

    // Rows straight into the index, as if the service had indexed them (no files behind them).
    void FillIndex(const std::function<void(qi::IndexWriter&, std::int64_t account, std::int64_t folder)>& fill)
    {
        std::string problem;
        // Writes a ready state, jo's account and folder and the rows from `fill` in one
        // transaction; the ASSERTs leave only this helper, not the test.
        auto db = qi::Database::Open(IndexFile(), qi::Database::Mode::Write, problem);
        ASSERT_TRUE(db) << problem;
        qi::IndexWriter writer(std::move(*db));
        ASSERT_TRUE(writer.Begin());
        auto state = writer.State();
        ASSERT_TRUE(state);
        state->root = "C:\\Spam\\";
        state->codePage = platform::AnsiCodePage();
        state->ready = true;
        writer.SetState(*state);
        const std::int64_t account = writer.AccountId("jo", qi::AccountKind::Addresses, true);
        fill(writer, account, writer.FolderId(account, "jo@example.com", true));
        ASSERT_TRUE(writer.Commit()) << writer.LastFailureText();
    }

    kvserver::QuarantineIndex index{{prefix.Path() / "quarantine-index.db"}};
};

TEST_F(IndexedQuarantineTest, TheIndexedPageShowsWhatTheHeaderLinesShowAfterEveryChange)
{
    for (int i = 1; i <= 12; ++i)
        PutMessage("jo/" + std::string(i % 3 ? "jo@example.com" : "jo@other.org") + "/m" + std::to_string(i) + ".tmp",
                   "s" + std::to_string(i * 7 % 13) + "@x.org", (i % 2 ? "Offer " : "Report ") + std::to_string(i), "Body\r\n",
                   1765800000 + i * 600 % 7000);
    // A message for joe, which must stay out of jo's pages until the rename step below moves it
    // in.
    PutMessage("joe/joe@example.com/j1.tmp", "other@x.org", "Offer for joe", "Body\r\n", 1765700000);
    StartIndex();
    const kvserver::ActiveQuarantineIndex active(index);
    ExpectSamePages("jo", "as made from the files");

    struct Step {
        const char* what;
        std::function<void()> change;
    };
    // The steps run in order, each on what the one before left, and after each one every query is
    // compared again.
    const Step steps[] = {
        {"a message the service quarantined",
         [&] {
             ASSERT_TRUE(kvserver::QuarantineMessage("C:\\Spam\\", {"jo", "jo@example.com"}, "late@x.org", "jo@example.com",
                                                     "Subject: Offer, late\r\n\r\nbuy\r\n"));
             // CommitNow lets the index record the new message before the pages are compared.
             index.CommitNow();
         }},
        {"a message deleted through DEL", [&] { EXPECT_TRUE(kvserver::DeleteMessage("jo", "m4").ok); }},
        {"an address deleted through DED", [&] { EXPECT_TRUE(kvserver::DeleteAddress("jo\\jo@other.org").ok); }},
        {"a message dropped in by hand",
         [&] {
             PutMessage("jo/jo@example.com/hand.tmp", "hand@x.org", "Offer by hand", "Body\r\n", 1765809000);
             // Files changed by hand only reach the index once CheckNow makes it look at the
             // folders again.
             index.CheckNow();
         }},
        {"a message removed by hand",
         [&] {
             fs::remove(prefix.Path() / "drive_c" / "Spam" / "jo" / "jo@example.com" / "m5.tmp");
             index.CheckNow();
         }},
        {"the account renamed away and another renamed to it",
         [&] {
             // After the renames, jo's folder holds what was joe's, and both pages must show that.
             const fs::path spam = prefix.Path() / "drive_c" / "Spam";
             fs::rename(spam / "jo", spam / "jo.old");
             fs::rename(spam / "joe", spam / "jo");
             index.CheckNow();
         }},
        {"an account deleted through DEA", [&] { EXPECT_TRUE(kvserver::DeleteAccount("jo").ok); }},
    };
    for (const Step& step : steps) {
        step.change();
        ExpectSamePages("jo", step.what);
    }
}

TEST_F(IndexedQuarantineTest, SearchesFindWhatTheHeaderLinesSearchFinds)
{
    // Senders and subjects with mixed case, the SQL wildcards % and _, quotes, non-ASCII UTF-8
    // bytes, an empty sender and an empty subject.
    const std::vector<std::pair<std::string, std::string>> messages = {
        {"Jo@Example.COM", "Quarterly REPORT"},
        {"sales@shop.example", "100% off_today"},
        {"b\xC3\xA9@caf\xC3\xA9.example", "R\xC3\xA9servation confirm\xC3\xA9"},
        {"quote@x.org", "He said \"hi\" AND left"},
        {"", "no sender at all"},
        {"plain@x.org", ""},
    };
    FillIndex([&](qi::IndexWriter& writer, std::int64_t account, std::int64_t folder) {
        for (std::size_t i = 0; i < messages.size(); ++i) {
            qi::IndexedMessage message;
            message.messageId = "m" + std::to_string(i);
            message.file = message.messageId + ".tmp";
            message.written = 1765800000 + static_cast<std::int64_t>(i) * 60;
            message.sender = messages[i].first;
            message.subject = messages[i].second;
            writer.Put(account, folder, message);
        }
    });
    // The same rows as header records, so MatchingLines can give the reference result for each
    // search.
    std::vector<HeaderRecord> records;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        HeaderRecord record;
        record.sender = messages[i].first;
        record.subject = messages[i].second;
        record.messageId = "m" + std::to_string(i);
        records.push_back(record);
    }
    // The searches include lone wildcards, which must match literally, a case-changed non-ASCII
    // search, a lone byte out of a multi-byte sequence, and a single space.
    const char* searches[] = {"example.com", "EXAMPLE", "jo", "e", "report", "0% o", "1_0", "%", "_", "\"hi\"", "and",
                              "r\xC3\xA9serv", "R\xC3\x89SERV", "\xC3\xA9", "caf\xC3\xA9.", "\xA9", "no sender", "zzz", " "};
    for (const char* search : searches) {
        QuarantineQuery query;
        query.search = search;
        query.pageSize = 100;
        const std::optional<QuarantinePageLines> indexed = IndexedQuarantinePage("jo", query);
        ASSERT_TRUE(indexed);
        std::vector<std::string> found, expected;
        for (const HeaderRecord& record : indexed->lines)
            found.push_back(record.messageId);
        for (const HeaderRecord& record : MatchingLines(records, query))
            expected.push_back(record.messageId);
        // Only which messages matched is compared, so both lists are sorted first.
        std::sort(found.begin(), found.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(found, expected) << "search \"" << search << "\"";
        EXPECT_EQ(indexed->matching, expected.size()) << "search \"" << search << "\"";
    }
}

TEST_F(IndexedQuarantineTest, CountsStopAtTheBoundAndEveryPageIsReachedFromItsNeighbour)
{
    // 10050 rows: more than the 10,000 at which a search count stops.
    constexpr int Messages = 10050;
    FillIndex([&](qi::IndexWriter& writer, std::int64_t account, std::int64_t folder) {
        for (int i = 0; i < Messages; ++i) {
            qi::IndexedMessage message;
            message.messageId = "m" + std::to_string(i);
            message.file = message.messageId + ".tmp";
            message.written = 1765800000 + (i % 500) * 60; // many share a minute: ties go by message id
            // 97 distinct senders; a sender sort puts many rows under the same sender.
            message.sender = "sender" + std::to_string(i % 97) + "@x.org";
            message.subject = "Offer " + std::to_string(i);
            writer.Put(account, folder, message);
        }
    });
    SignInAs("jo");
    Answer answer = Send("GET", "/quarantine");
    // The unsearched total for the account is exact, while the searched count below is reported
    // only as above its bound.
    EXPECT_NE(answer.body.find("10050 messages"), std::string::npos) << "an account's own total is exact";
    answer = Send("GET", "/quarantine", "q=offer");
    EXPECT_NE(answer.body.find("more than 10,000 messages match"), std::string::npos);
    EXPECT_NE(answer.body.find("page 1 of more than 400"), std::string::npos);

    // Walked forward from neighbour to neighbour, every message comes once in the sorted order
    // (sender, then message id); walked back, the same pages come again.
    const auto fields = [](const std::string& line) {
        std::vector<std::string> parts;
        for (std::size_t at = 0;;) {
            const std::size_t bar = line.find(" | ", at);
            parts.push_back(line.substr(at, bar == std::string::npos ? std::string::npos : bar - at));
            if (bar == std::string::npos)
                return parts;
            at = bar + 3;
        }
    };
    // No search, "offer" (every subject has it) and "sender1" (only some senders have it).
    for (const std::string search : {"", "offer", "sender1"}) {
        QuarantineQuery query;
        query.sort = "sender";
        query.descending = false;
        query.pageSize = 500;
        query.search = search;
        std::vector<QuarantinePageLines> pages;
        // Walks forward by keyset: each request names the previous page's last row as `after` and
        // clears `before`; the 100-page assert stops an endless walk.
        for (;;) {
            const auto lines = IndexedQuarantinePage("jo", query);
            ASSERT_TRUE(lines);
            pages.push_back(*lines);
            if (!lines->hasNext)
                break;
            ASSERT_LT(pages.size(), 100u);
            query.page = lines->page + 1;
            query.after = lines->lastRow;
            query.before = 0;
        }
        std::vector<std::string> all;
        for (const auto& page : pages)
            for (const std::string& line : LinesOf(page))
                all.push_back(line);
        std::vector<std::string> sorted = all;
        // Reference order is sender, then message id, both compared as strings, so "m10" sorts
        // before "m2".
        std::stable_sort(sorted.begin(), sorted.end(), [&](const std::string& a, const std::string& b) {
            const auto x = fields(a), y = fields(b);
            return std::tie(x[0], x[3]) < std::tie(y[0], y[3]);
        });
        EXPECT_EQ(all, sorted) << "q=" << search;
        // Counts the senders that contain the search. "offer" is counted with an empty needle,
        // since every subject has it, so it counts all 10050 rows. For "sender1", i%97 in
        // {1,10..19} gives 11 senders; since 10050 = 97×103+59, each remainder below 59 occurs 104
        // times, so 11×104 = 1144.
        std::size_t expected = 0;
        for (int i = 0; i < Messages; ++i)
            expected += ("sender" + std::to_string(i % 97) + "@x.org").find(search == "offer" ? "" : search) != std::string::npos;
        EXPECT_EQ(all.size(), expected) << "q=" << search;
        // No message appears on two pages.
        EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), all.size()) << "q=" << search;
        // Walks back from the last page with `before` set to the current page's first row; each
        // page must match the one seen going forward, and only page 1 lacks a previous page.
        QuarantinePageLines current = pages.back();
        for (std::size_t k = pages.size() - 1; k > 0; --k) {
            query.page = current.page - 1;
            query.before = current.firstRow;
            query.after = 0;
            const auto previous = IndexedQuarantinePage("jo", query);
            ASSERT_TRUE(previous);
            EXPECT_EQ(LinesOf(*previous), LinesOf(pages[k - 1])) << "q=" << search << " back to page " << k;
            EXPECT_EQ(previous->hasPrevious, k > 1) << "q=" << search << " back to page " << k;
            current = *previous;
        }
    }
}

TEST_F(IndexedQuarantineTest, TheStatusPageCountsTheQuarantineAndSaysHowLongMessagesStay)
{
    PutMessage("jo/jo@example.com/m1.tmp", "a@x.org", "One");
    PutMessage("jo/jo@example.com/m2.tmp", "b@x.org", "Two");
    PutMessage("ann/ann@example.com/m3.tmp", "c@x.org", "Three");
    SignInAs("admin");
    // Before the index has run, the status page says the quarantine is not counted yet, rather
    // than showing a number.
    EXPECT_NE(Send("GET", "/admin/status").body.find("not counted yet"), std::string::npos);
    StartIndex();
    SetNumber("QuarantineDays", 30);
    Answer answer = Send("GET", "/admin/status");
    // Three messages across jo and ann.
    EXPECT_NE(answer.body.find("3 messages for 2 accounts"), std::string::npos) << answer.body;
    EXPECT_NE(answer.body.find("<dd>30 days</dd>"), std::string::npos);
    answer = Send("GET", "/admin/settings");
    // The settings field shows the stored value with its allowed range of 0 to 3650.
    EXPECT_NE(answer.body.find("name=\"QuarantineDays\" value=\"30\" type=\"number\" min=\"0\" max=\"3650\""),
              std::string::npos);
}

} // namespace

} // namespace sitetest
