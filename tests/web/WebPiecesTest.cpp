// The site's pieces that need no web object: header lines, the quarantine's view, messages split
// into parts, forms, sessions and the sign-in throttle.
#include "HeaderLines.h"
#include "HttpRequest.h"
#include "MessageParts.h"
#include "QuarantineView.h"
#include "SessionStore.h"
#include "SignInThrottle.h"

#include <gtest/gtest.h>

using namespace korvane::web;

namespace {

std::string Field(const std::string& text)
{
    // The buffer holds a length of three or more digits plus its NUL, so Field("abc") gives
    // "003abc", the length-prefixed form the header-line parser reads.
    char length[8];
    std::snprintf(length, sizeof length, "%03zu", text.size());
    return length + text;
}

// One header line is five length-prefixed fields in the order sender, address, subject, message
// id, date; the address has a default because most tests never read it.
std::string Line(const std::string& sender, const std::string& subject, const std::string& id, const std::string& date,
                 const std::string& address = "jo@example.com")
{
    return Field(sender) + Field(address) + Field(subject) + Field(id) + Field(date);
}

HeaderRecord Record(const std::string& sender, const std::string& subject, const std::string& id, const std::string& date)
{
    HeaderRecord record;
    record.sender = sender;
    record.subject = subject;
    record.messageId = id;
    record.date = date;
    return record;
}

// A damaged record shows up as "damaged" instead of its id, so one expected vector can give both
// the order and where the damaged lines fall.
std::vector<std::string> Ids(const std::vector<HeaderRecord>& records)
{
    std::vector<std::string> ids;
    for (const auto& record : records)
        ids.push_back(record.damaged ? "damaged" : record.messageId);
    return ids;
}

} // namespace

TEST(HeaderLinesTest, FieldsAreTakenByLengthWhateverTheyHold)
{
    // The subject holds text that looks like a length prefix and markup, so it passes only if
    // fields are cut purely by their prefixed lengths; the second line has every field empty but
    // its id and must still not count as damaged.
    const std::string text = Line("a@b.c", " 003 fake<script>", "m1", "12/15/26 03:04 PM") + Line("", "", "m2", "");
    const auto records = ParseHeaderLines(text);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].subject, " 003 fake<script>");
    EXPECT_EQ(records[0].address, "jo@example.com");
    EXPECT_EQ(records[1].messageId, "m2");
    EXPECT_FALSE(records[1].damaged);
    EXPECT_TRUE(ParseHeaderLines("").empty());
}

TEST(HeaderLinesTest, DamagedTextEndsInOneDamagedRecord)
{
    // The three tails are text that is not a length, a length of 9 with fewer bytes after it, and
    // a complete line whose date does not parse; each must leave the good first record and then
    // exactly one damaged record whose rest is the whole tail.
    for (const std::string& tail : {std::string("0x5abcde"), std::string("009short"), Line("a", "b", "c", "not a date")}) {
        const auto records = ParseHeaderLines(Line("a", "b", "m1", "") + tail);
        ASSERT_EQ(records.size(), 2u) << tail;
        EXPECT_EQ(records[0].messageId, "m1");
        EXPECT_TRUE(records[1].damaged);
        EXPECT_EQ(records[1].rest, tail);
    }
}

TEST(HeaderLinesTest, DatesSortAcrossNoonMidnightAndYears)
{
    // Twelve AM maps to hour 00 and twelve PM stays 12, while any other PM hour gains 12; years 26
    // and 99 land in 2026 and 1999, and text that is not a date gives an empty string.
    EXPECT_EQ(SortableDate("12/15/26 12:04 AM"), "2026-12-15 00:04");
    EXPECT_EQ(SortableDate("12/15/26 12:04 PM"), "2026-12-15 12:04");
    EXPECT_EQ(SortableDate("01/02/99 01:00 PM"), "1999-01-02 13:00");
    EXPECT_EQ(SortableDate("garbage"), "");
}

TEST(QuarantineViewTest, SearchCoversEveryPageAndSortsAsAsked)
{
    std::vector<HeaderRecord> records;
    // Thirty records with days 01 to 30 of one month, zero-padded, so the newest is m30, and every
    // tenth subject is "Invoice".
    for (int i = 1; i <= 30; ++i)
        records.push_back(Record("s" + std::to_string(i) + "@x.org", i % 10 == 0 ? "Invoice" : "offer",
                                 "m" + std::to_string(i), "12/" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "/26 10:00 AM"));
    QuarantineQuery query;
    query.pageSize = 10;
    auto page = SelectPage(records, query);
    // Thirty lines at ten per page gives 30 / 10 = 3 pages.
    EXPECT_EQ(page.pages, 3u);
    EXPECT_EQ(page.lines.front().messageId, "m30"); // newest first
    query.search = "INVOICE";
    page = SelectPage(records, query);
    // The search "INVOICE" finds the subjects "Invoice", so matching ignores case and here finds
    // three of the thirty.
    EXPECT_EQ(page.matching, 3u);
    EXPECT_EQ(Ids(page.lines), (std::vector<std::string>{"m30", "m20", "m10"}));
    query.search = "";
    query.sort = "sender";
    query.descending = false;
    query.page = 99; // clamped to the last page
    page = SelectPage(records, query);
    EXPECT_EQ(page.page, 3u);
    // Senders sort as text, not by number, so ascending order runs s1, s10 ... s19, s2, s20 ...
    // and ends with s9, which is the last line of page 3.
    EXPECT_EQ(page.lines.back().sender, "s9@x.org");
}

TEST(QuarantineViewTest, EveryPageIsItsSliceOfTheWholeOrder)
{
    // Many equal keys (they keep listing order) and damaged lines across a page's end.
    std::vector<HeaderRecord> records;
    // Senders cycle through three values, subjects differ only in case and dates cycle through
    // four days, so every sort meets many ties.
    for (int i = 0; i < 23; ++i)
        records.push_back(Record("s" + std::to_string(i % 3) + "@x.org", i % 2 ? "Offer" : "offer",
                                 "m" + std::to_string(i), "12/0" + std::to_string(1 + i % 4) + "/26 10:00 AM"));
    HeaderRecord damaged;
    damaged.damaged = true;
    // One damaged record sits inside the list and one at its end, so damaged lines fall across a
    // page's end.
    records.insert(records.begin() + 5, damaged);
    records.push_back(damaged);
    for (const std::string sort : {"date", "sender", "subject"})
        for (const bool descending : {true, false})
            for (const std::string search : {"", "s1@"}) {
                QuarantineQuery query;
                query.sort = sort;
                query.descending = descending;
                query.search = search;
                query.pageSize = 4;
                // The whole ordered list from MatchingLines is the reference; joining the pages of
                // size 4 in order must reproduce it exactly, which holds only if ties keep a fixed
                // order from page to page.
                const std::vector<std::string> whole = Ids(MatchingLines(records, query));
                std::vector<std::string> paged;
                for (query.page = 1; query.page <= SelectPage(records, query).pages; ++query.page)
                    for (const std::string& id : Ids(SelectPage(records, query).lines))
                        paged.push_back(id);
                EXPECT_EQ(paged, whole) << sort << " " << descending << " '" << search << "'";
                // The matching count must equal the length of the whole list, damaged lines
                // included when they are listed.
                EXPECT_EQ(SelectPage(records, query).matching, whole.size());
            }
}

TEST(QuarantineViewTest, DamagedLinesComeLastAndOnlyWithoutSearch)
{
    HeaderRecord damaged;
    damaged.damaged = true;
    // The damaged record comes first in the input but last in the output, and a search drops it
    // altogether.
    std::vector<HeaderRecord> records{damaged, Record("a", "Hi", "m1", "")};
    QuarantineQuery query;
    EXPECT_EQ(Ids(MatchingLines(records, query)), (std::vector<std::string>{"m1", "damaged"}));
    query.search = "hi";
    EXPECT_EQ(Ids(MatchingLines(records, query)), (std::vector<std::string>{"m1"}));
}

TEST(MessagePartsTest, EnvelopeHeadersAndBodyApart)
{
    struct Case {
        std::string text, envelope, headers, body;
    } cases[] = {
        {"MAIL FROM:<a@b>\r\nDATA\r\nSubject: x\r\n\r\nbody\r\n\r\nmore", "MAIL FROM:<a@b>\r\nDATA\r\n", "Subject: x\r\n",
         "body\r\n\r\nmore"},
        {"Subject: x\r\n\r\nbody", "", "Subject: x\r\n", "body"},           // no envelope
        {"HELO x\r\nDATA\r\nSubject: only", "HELO x\r\nDATA\r\n", "Subject: only", ""}, // no body
        {"DATAX\nSubject: y\n\nb", "", "DATAX\nSubject: y\n", "b"},              // LF alone
    };
    for (const Case& c : cases) {
        const MessageParts parts = SplitMessage(c.text);
        EXPECT_EQ(parts.envelope, c.envelope) << c.text;
        EXPECT_EQ(parts.headers, c.headers) << c.text;
        EXPECT_EQ(parts.body, c.body) << c.text;
    }
}

TEST(HttpRequestTest, UrlEncodedFormsDecode)
{
    // Plus and %20 both decode to a space, a repeated key keeps every value in order, an empty
    // segment between "&&" adds nothing, a key without "=" gets an empty value, and malformed
    // escapes stay as written.
    const Fields fields = ParseUrlEncoded("a=1&b=x+y%20z&id=m1&id=m%2F2&&c&bad=%zz%4");
    EXPECT_EQ(fields, (Fields{{"a", "1"}, {"b", "x y z"}, {"id", "m1"}, {"id", "m/2"}, {"c", ""}, {"bad", "%zz%4"}}));
    // Encoding and then decoding must give back spaces, reserved characters and bytes above 127
    // unchanged.
    EXPECT_EQ(UrlDecode(UrlEncode("a b&c/ü<")), "a b&c/ü<");
}

TEST(HttpRequestTest, MultipartGivesFieldsAndFiles)
{
    // Inside the file, the boundary text is followed by "line2" instead of a line end or "--", so
    // it stays part of the content; the CRLF before the real delimiter does not.
    const std::string body = "--XyZ\r\nContent-Disposition: form-data; name=\"csrf\"\r\n\r\ntok\r\n"
                             "--XyZ\r\nContent-Disposition: form-data; name=\"book\"; filename=\"a.csv\"\r\n"
                             "Content-Type: text/csv\r\n\r\nline1\r\n--XyZline2\r\n--XyZ--\r\n";
    Fields fields;
    std::map<std::string, UploadedFile> files;
    ASSERT_TRUE(ParseMultipart(body, "multipart/form-data; boundary=XyZ", fields, files));
    EXPECT_EQ(fields, (Fields{{"csrf", "tok"}}));
    EXPECT_EQ(files["book"].fileName, "a.csv");
    EXPECT_EQ(files["book"].content, "line1\r\n--XyZline2");
    // A body with no closing delimiter, one with no boundary at all and one cut off after 60 bytes
    // must all be rejected.
    for (const std::string& bad : {std::string("--XyZ\r\nno end"), std::string("nothing"), body.substr(0, 60)}) {
        fields.clear();
        EXPECT_FALSE(ParseMultipart(bad, "multipart/form-data; boundary=XyZ", fields, files)) << bad;
    }
    // A content type without a boundary parameter is rejected even for a good body.
    EXPECT_FALSE(ParseMultipart(body, "multipart/form-data", fields, files));
}

// Time stands still until a test moves now; the returned function reads now through this, so the
// clock must outlive whatever holds that function.
class FakeClock {
public:
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    std::function<std::chrono::steady_clock::time_point()> Function()
    {
        return [this] { return now; };
    }
};

TEST(SessionStoreTest, TokensAreRandomAndSessionsExpireWhenIdle)
{
    FakeClock clock;
    SessionStore sessions(std::chrono::minutes(30), clock.Function());
    // One session is opened for a user and one without; tokens are 64 characters long and the CSRF
    // token differs from the session token.
    const Session a = sessions.Open("jo"), b = sessions.Open();
    EXPECT_EQ(a.token.size(), 64u);
    EXPECT_NE(a.token, b.token);
    EXPECT_NE(a.token, a.csrfToken);
    clock.now += std::chrono::minutes(29);
    // Idle time is counted from the last Find, so after 29 + 29 minutes the used session lives
    // while the unused one has gone.
    ASSERT_TRUE(sessions.Find(a.token)); // use restarts the idle time
    clock.now += std::chrono::minutes(29);
    EXPECT_EQ(sessions.Find(a.token)->userId, "jo");
    EXPECT_FALSE(sessions.Find(b.token)); // idle for 58 minutes
    // Thirty idle minutes against a thirty-minute limit ends the session, so reaching the limit
    // exactly counts as expired.
    clock.now += std::chrono::minutes(30);
    EXPECT_FALSE(sessions.Find(a.token));
    EXPECT_FALSE(sessions.Find(""));
}

TEST(SignInThrottleTest, TooManyFailuresMakeTheMailboxWait)
{
    FakeClock clock;
    // At most three tries per mailbox in any fifteen-minute window; TakeTry returns 0 when the try
    // is counted and otherwise the seconds left to wait.
    SignInThrottle throttle(3, std::chrono::minutes(15), clock.Function());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(throttle.SecondsUntilAllowed("jo"), 0);
        EXPECT_EQ(throttle.TakeTry("jo"), 0); // counted from here on
        clock.now += std::chrono::minutes(1);
    }
    // The tries were at minutes 0, 1 and 2, and it is now minute 3; the oldest leaves the window
    // at minute 15, so the wait is 15 - 3 = 12 minutes.
    EXPECT_EQ(throttle.TakeTry("jo"), 12 * 60); // the first try leaves the window then
    EXPECT_EQ(throttle.SecondsUntilAllowed("jo"), 12 * 60);
    EXPECT_EQ(throttle.SecondsUntilAllowed("ann"), 0); // per mailbox
    // At minute 15 the first try has left the window, so one more try fits, after which the tries
    // at minutes 1, 2 and 15 fill the window again.
    clock.now += std::chrono::minutes(12);
    EXPECT_EQ(throttle.SecondsUntilAllowed("jo"), 0);
    EXPECT_EQ(throttle.TakeTry("jo"), 0);
    EXPECT_GT(throttle.SecondsUntilAllowed("jo"), 0);
    // A successful sign-in clears the mailbox's count.
    throttle.RecordSuccess("jo");
    EXPECT_EQ(throttle.SecondsUntilAllowed("jo"), 0);
    // A try that the mail server never answered is handed back.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(throttle.TakeTry("jo"), 0);
    // Handing back one of three counted tries leaves room for exactly one more before the next is
    // refused.
    throttle.ReturnTry("jo");
    EXPECT_EQ(throttle.SecondsUntilAllowed("jo"), 0);
    EXPECT_EQ(throttle.TakeTry("jo"), 0);
    EXPECT_GT(throttle.TakeTry("jo"), 0);
}

TEST(SignInThrottleTest, EverySpellingOfAMailboxSharesItsCount)
{
    const struct {
        const char* typed;
        const char* mailbox;
    } cases[] = {
        {"jo", "jo"},
        {"JO", "jo"},
        {"Jo@Example.COM", "jo"},
        {"jo@anything", "jo"},
        {"jo@a@b", "jo"},
        {"@example.com", ""},
        {"J.O'Brien", "j.o'brien"},
        {"admin", "admin"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SignInMailbox(c.typed), c.mailbox) << c.typed;

    FakeClock clock;
    // With a limit of four, four spellings of one mailbox fill its count, the next three spellings
    // are all refused, and a longer name has a count of its own.
    SignInThrottle throttle(4, std::chrono::minutes(15), clock.Function());
    for (const char* spelling : {"jo", "JO", "jo@anything", "Jo@Example.COM"})
        EXPECT_EQ(throttle.TakeTry(spelling), 0) << spelling;
    for (const char* spelling : {"jo", "jO", "jo@elsewhere"})
        EXPECT_GT(throttle.TakeTry(spelling), 0) << spelling;
    EXPECT_EQ(throttle.TakeTry("joe"), 0);
}
