// The quarantine digest as a mail: what it lists, in which order, how far, how it is encoded, and
// that its links carry tokens for the right account, message and action.
#include "domain/digest/DigestMail.h"
#include "domain/verdict/MessageText.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

namespace {

using domain::digest::DigestAction;
using domain::digest::DigestEntry;
using domain::digest::DigestLink;
using domain::digest::DigestMailParts;
using domain::digest::DigestSecret;
using domain::digest::TokenCheck;

// A fixed clock, used both for signing tokens and for verifying them. In UTC, Now - 1000 falls at
// 2027-01-15 07:43.
constexpr std::int64_t Now = 1'800'000'000;
// The 32-byte key the mails are signed with; every token is verified with it.
const DigestSecret Secret(std::string(32, 's'));

// Holds the top-level header up to the first blank line, and the plain and HTML bodies after
// quoted-printable decoding.
struct Parts {
    std::string plain, html, head;
};

// The header, and the two parts decoded from quoted-printable.
Parts Split(const std::string& mail)
{
    // Reads at most two parts, each starting at a boundary line ending in CRLF. A part's body runs
    // from the blank line after its header to the CRLF before the next boundary. A part whose
    // header names text/html goes to html and any other part to plain.
    Parts parts;
    parts.head = mail.substr(0, mail.find("\r\n\r\n"));
    const std::string boundary = "--=_korvane_digest";
    std::size_t at = mail.find(boundary + "\r\n");
    for (int i = 0; i < 2 && at != std::string::npos; ++i) {
        const std::size_t bodyStart = mail.find("\r\n\r\n", at) + 4;
        const std::size_t next = mail.find("\r\n" + boundary, bodyStart);
        const std::string header = mail.substr(at, bodyStart - at);
        const std::string body = korvane::DecodeQuotedPrintable(mail.substr(bodyStart, next - bodyStart));
        (header.find("text/html") != std::string::npos ? parts.html : parts.plain) = body;
        // Searching from next + 2 skips the CRLF so that the boundary closing this part is found.
        // The closing "--" delimiter is not followed by CRLF and ends the search.
        at = mail.find(boundary + "\r\n", next + 2);
    }
    return parts;
}

// Collects, in order of appearance, the t value of each digest link. The character class is the
// token alphabet of URL-safe base64 plus the dot.
std::vector<std::string> Tokens(const std::string& text)
{
    std::vector<std::string> tokens;
    const std::regex link("/korvane/digest\\?t=([A-Za-z0-9._-]+)");
    for (std::sregex_iterator it(text.begin(), text.end(), link), end; it != end; ++it)
        tokens.push_back((*it)[1]);
    return tokens;
}

// Two recipients, a public address without a trailing slash, and a line limit well above the
// number of entries in any case.
DigestMailParts Standard()
{
    DigestMailParts parts;
    parts.account = "jo";
    parts.from = "postmaster@example.com";
    parts.to = {"jo@example.com", "j.o@example.com"};
    parts.publicAddress = "https://mail.example.com";
    parts.secret = &Secret;
    parts.now = Now;
    parts.maxLines = 200;
    parts.messageIdHost = "gateway";
    return parts;
}

class DigestMailTest : public ::testing::Test {
protected:
    // With TZ set to UTC and tzset called so the C library rereads it, the dates in the mail do
    // not depend on the host's zone.
    void SetUp() override
    {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
};

TEST_F(DigestMailTest, NewestFirstWithThreeSignedLinksEach)
{
    // Entries are given out of order as id, sender, subject, size in bytes and arrival time. The
    // sizes show the units: 900 is "900 B", 5000 is "5 KB" because 4.88 is rounded, and 3 MiB is
    // "3.0 MB".
    const std::vector<DigestEntry> entries = {
        {"1001", "ann@example.org", "oldest", 900, Now - 3000},
        {"1003", "cy@example.org", "newest", 5000, Now - 1000},
        {"1002", "bob@example.org", "middle", 3 * 1024 * 1024, Now - 2000},
    };
    const std::string mail = domain::digest::ComposeDigestMail(Standard(), entries);
    const Parts parts = Split(mail);
    EXPECT_NE(parts.head.find("Subject: Quarantine digest: 3 messages held for you"), std::string::npos);
    EXPECT_NE(parts.head.find("To: jo@example.com, j.o@example.com"), std::string::npos);
    EXPECT_NE(parts.head.find("From: postmaster@example.com"), std::string::npos);
    EXPECT_NE(parts.head.find("multipart/alternative"), std::string::npos);
    for (const std::string* text : {&parts.plain, &parts.html}) {
        const std::size_t newest = text->find("newest"), middle = text->find("middle"), oldest = text->find("oldest");
        ASSERT_NE(oldest, std::string::npos) << *text;
        EXPECT_LT(newest, middle);
        EXPECT_LT(middle, oldest);
        EXPECT_NE(text->find("2027-01-15 07:43"), std::string::npos) << "the newest one's date";
        EXPECT_NE(text->find("5 KB"), std::string::npos);
        EXPECT_NE(text->find("3.0 MB"), std::string::npos);
        EXPECT_NE(text->find("900 B"), std::string::npos);
    }
    // Per line: salvage, salvage and add a friend, delete; newest first.
    const std::vector<std::string> tokens = Tokens(parts.html);
    // Three entries times three actions make 9 tokens, and the plain part carries the same tokens
    // in the same order.
    ASSERT_EQ(tokens.size(), 9u);
    EXPECT_EQ(Tokens(parts.plain), tokens);
    const char* ids[] = {"1003", "1002", "1001"};
    const DigestAction actions[] = {DigestAction::Salvage, DigestAction::SalvageAndAddFriend, DigestAction::Delete};
    // i / 3 picks the entry and i % 3 the action; for example, i = 4 is message 1002 with
    // SalvageAndAddFriend. Each link expires 14 days after now, at Now + 1,209,600.
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        DigestLink link;
        ASSERT_EQ(Secret.Verify(tokens[i], Now, link), TokenCheck::Valid) << tokens[i];
        EXPECT_EQ(link.account, "jo");
        EXPECT_EQ(link.messageId, ids[i / 3]);
        EXPECT_EQ(link.action, actions[i % 3]);
        EXPECT_EQ(link.expires, Now + 14 * 86400);
    }
    EXPECT_NE(parts.html.find("href=\"https://mail.example.com/korvane/\" style=\"color:#1a5fb4;\">Open the quarantine</a>"),
              std::string::npos);
    EXPECT_NE(parts.plain.find("Open the quarantine: https://mail.example.com/korvane/\r\n"), std::string::npos);
}

TEST_F(DigestMailTest, AtMostTheLimitThenHowManyMore)
{
    // Arrival times grow with i, so message 6 is the newest. With a limit of 3, only 6, 5 and 4
    // are listed and 7 - 3 = 4 are "more". The subject counts all 7, and 3 lines give 9 tokens.
    std::vector<DigestEntry> entries;
    for (int i = 0; i < 7; ++i)
        entries.push_back({std::to_string(2000 + i), "s@example.org", "message " + std::to_string(i), 100, Now - 100 + i});
    DigestMailParts parts = Standard();
    parts.maxLines = 3;
    const Parts split = Split(domain::digest::ComposeDigestMail(parts, entries));
    EXPECT_NE(split.head.find("Subject: Quarantine digest: 7 messages"), std::string::npos);
    for (const std::string* text : {&split.plain, &split.html}) {
        for (int i : {6, 5, 4})
            EXPECT_NE(text->find("message " + std::to_string(i)), std::string::npos) << i;
        for (int i : {3, 2, 1, 0})
            EXPECT_EQ(text->find("message " + std::to_string(i)), std::string::npos) << i;
        EXPECT_NE(text->find("and 4 more"), std::string::npos);
    }
    EXPECT_EQ(Tokens(split.html).size(), 9u);
    // One message: its own words, and nothing "more".
    entries.resize(1);
    const Parts one = Split(domain::digest::ComposeDigestMail(parts, entries));
    EXPECT_NE(one.head.find("Subject: Quarantine digest: 1 message held for you"), std::string::npos);
    EXPECT_EQ(one.plain.find("more"), std::string::npos);
    EXPECT_EQ(domain::digest::ComposeDigestMail(parts, {}), "");
}

TEST_F(DigestMailTest, ItSaysHowLongMessagesStay)
{
    const std::vector<DigestEntry> entries = {{"1001", "ann@example.org", "offer", 900, Now - 3000}};
    // One day is written in the singular. Zero days means no removal, and the sentence changes
    // accordingly.
    const std::pair<std::uint32_t, std::string> cases[] = {
        {30, "Each stays there for 30 days after it arrived, then it is deleted."},
        {1, "Each stays there for 1 day after it arrived, then it is deleted."},
        {0, "They stay there until you salvage or delete them."},
    };
    for (const auto& [days, sentence] : cases) {
        DigestMailParts parts = Standard();
        parts.keepDays = days;
        const Parts split = Split(domain::digest::ComposeDigestMail(parts, entries));
        EXPECT_NE(split.plain.find(sentence), std::string::npos) << days;
        EXPECT_NE(split.html.find(sentence), std::string::npos) << days;
    }
}

TEST_F(DigestMailTest, AHostileSenderAndSubjectStayText)
{
    // HTML escaping covers &, <, >, the double quote and the single quote (&#39;). The subject's
    // CRLF turns into two blanks, so "Bcc:" never starts a line in either part or in the header.
    const std::vector<DigestEntry> entries = {
        {"666", "\"><script>alert(1)</script>@evil.example", "<img src=http://evil.example/x onerror=alert(1)> & 'q' \"d\"\r\nBcc: x@y",
         10, Now - 5},
    };
    const Parts parts = Split(domain::digest::ComposeDigestMail(Standard(), entries));
    EXPECT_EQ(parts.html.find("<script"), std::string::npos);
    EXPECT_EQ(parts.html.find("<img"), std::string::npos);
    EXPECT_NE(parts.html.find("&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;@evil.example"), std::string::npos);
    EXPECT_NE(parts.html.find("&lt;img src=http://evil.example/x onerror=alert(1)&gt; &amp; &#39;q&#39; &quot;d&quot;  Bcc: x@y"),
              std::string::npos);
    // Nothing is loaded from elsewhere: the only addresses are the links.
    EXPECT_FALSE(std::regex_search(parts.html, std::regex("<(img|script|link|iframe|object|style|form)[ >]")));
    EXPECT_FALSE(std::regex_search(parts.html, std::regex("<[^>]*\\son[a-z]+=")));
    // A field's line end cannot start a header line of its own in the plain part either.
    EXPECT_EQ(parts.plain.find("\r\nBcc:"), std::string::npos);
    EXPECT_EQ(parts.head.find("Bcc"), std::string::npos);
}

TEST_F(DigestMailTest, WithoutAPublicAddressNoLinksAndItSaysSo)
{
    // With no public address, both parts keep the entry, say that the address is missing and hold
    // no "http" at all, not even the quarantine link.
    DigestMailParts parts = Standard();
    parts.publicAddress = "";
    const Parts split = Split(domain::digest::ComposeDigestMail(parts, {{"1", "a@b.c", "hello", 1, Now}}));
    for (const std::string* text : {&split.plain, &split.html}) {
        EXPECT_NE(text->find("hello"), std::string::npos);
        EXPECT_NE(text->find("public address is not configured"), std::string::npos);
        EXPECT_EQ(text->find("http"), std::string::npos);
    }
    // A secret that could not be had: the same.
    parts = Standard();
    // A null secret is only checked for producing no tokens.
    parts.secret = nullptr;
    EXPECT_TRUE(Tokens(domain::digest::ComposeDigestMail(parts, {{"1", "a@b.c", "hello", 1, Now}})).empty());
}

TEST_F(DigestMailTest, TheSitesBase)
{
    // "/korvane" is appended unless the path already ends with it, and a trailing slash is
    // dropped. An empty address stays empty.
    const std::pair<const char*, const char*> cases[] = {
        {"https://mail.example.com", "https://mail.example.com/korvane"},
        {"https://mail.example.com/", "https://mail.example.com/korvane"},
        {"https://mail.example.com/korvane/", "https://mail.example.com/korvane"},
        {"http://gw:8080/korvane", "http://gw:8080/korvane"},
        {"https://example.com/mail/", "https://example.com/mail/korvane"},
        {"", ""},
    };
    for (const auto& [address, base] : cases)
        EXPECT_EQ(domain::digest::DigestSiteBase(address), base) << address;
}

TEST_F(DigestMailTest, QuotedPrintableKeepsLinesShortAndComesBackWhole)
{
    // The cases cover a 300-byte line that needs soft breaks, a line starting with a dot, a blank
    // before a line end, UTF-8 bytes, "=" and "%", and text with no final line end.
    const std::string texts[] = {
        std::string(300, 'x') + "\r\n.starts with a dot\r\nends with a blank \r\n",
        "caf\xc3\xa9 = 100% \xe2\x82\xac\r\n" + std::string(80, '=') + "\r\n",
        "no line end at all \t",
    };
    for (const std::string& text : texts) {
        const std::string encoded = domain::digest::EncodeQuotedPrintable(text);
        EXPECT_EQ(korvane::DecodeQuotedPrintable(encoded), text);
        std::size_t start = 0;
        // Only lines ending in CRLF are checked: each holds at most 76 characters and none starts
        // with a dot. The last part, with no CRLF after it, is not checked.
        for (std::size_t end; (end = encoded.find("\r\n", start)) != std::string::npos; start = end + 2) {
            EXPECT_LE(end - start, 76u);
            EXPECT_NE(encoded[start], '.');
        }
        // A byte of 128 or more fails this check whether char is signed or not, so every such byte
        // must appear encoded.
        for (const char c : encoded)
            EXPECT_TRUE(c == '\r' || c == '\n' || (c >= 32 && c < 127)) << static_cast<int>(c);
    }
}

TEST_F(DigestMailTest, FieldsBecomeUtf8)
{
    // Valid UTF-8 is kept as it is. An invalid byte is read through the code page, so 0xE9 becomes
    // é. CR, LF, tab and DEL each become one blank. The three bytes of an encoded surrogate are
    // each taken through the code page on their own, giving three characters.
    EXPECT_EQ(domain::digest::PrintableUtf8("caf\xc3\xa9"), "caf\xc3\xa9");
    EXPECT_EQ(domain::digest::PrintableUtf8("caf\xe9"), "caf\xc3\xa9") << "the code page, 1252 by default";
    EXPECT_EQ(domain::digest::PrintableUtf8("a\r\nb\tc\x7f"), "a  b c ");
    EXPECT_EQ(domain::digest::PrintableUtf8("\xed\xa0\x80"), "\xc3\xad\xc2\xa0\xe2\x82\xac") << "a surrogate is no UTF-8";
}

} // namespace
