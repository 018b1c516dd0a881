/*
 * Checks the case helpers that know only ASCII: Lowered and Uppered change just A-Z and a-z, and
 * the table runs EqualIgnoringCase, StartsWithIgnoringCase and ContainsIgnoringCase on the same
 * pairs.
 */
#include "ascii/Ascii.h"

#include <gtest/gtest.h>

using namespace platform::ascii;

namespace {

// Only A-Z and a-z fold; bytes of other letters (here Latin-1 and UTF-8) stay as they are.
TEST(AsciiTest, OnlyAsciiLettersFold)
{
    EXPECT_EQ(Lowered("MAIL From:<Jo@Example.COM> \xC9\xC3\x89"), "mail from:<jo@example.com> \xC9\xC3\x89");
    EXPECT_EQ(Uppered("subject: \xE9t\xC3\xA9"), "SUBJECT: \xE9T\xC3\xA9");
    EXPECT_FALSE(EqualIgnoringCase("\xC9", "\xE9"));
}

TEST(AsciiTest, ComparisonsTable)
{
    // An empty other is a prefix of any text and is contained in any text, but it is equal only to
    // an empty text; spaces count, so "cheap  " is not found in "Buy CHEAP pills".
    const struct {
        const char* text;
        const char* other;
        bool equal, startsWith, contains;
    } cases[] = {
        {"Content-Length", "content-length", true, true, true},
        {"Content-Length", "CONTENT", false, true, true},
        {"Content-Length", "length", false, false, true},
        {"Content-Length", "Content-Length: 5", false, false, false},
        {"https://x.test", "HTTPS://", false, true, true},
        {"http", "https://", false, false, false},
        {"Buy CHEAP pills", "cheap", false, false, true},
        {"Buy CHEAP pills", "cheap  ", false, false, false},
        {"", "", true, true, true},
        {"anything", "", false, true, true},
        {"", "x", false, false, false},
    };
    for (const auto& c : cases) {
        // EXPECT lets the loop go on after a failure, and each message names its pair, so one bad
        // row does not hide the others.
        EXPECT_EQ(EqualIgnoringCase(c.text, c.other), c.equal) << c.text << " / " << c.other;
        EXPECT_EQ(StartsWithIgnoringCase(c.text, c.other), c.startsWith) << c.text << " / " << c.other;
        EXPECT_EQ(ContainsIgnoringCase(c.text, c.other), c.contains) << c.text << " / " << c.other;
    }
}

} // namespace
