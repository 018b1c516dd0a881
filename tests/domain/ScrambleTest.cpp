/*
 * Checks password scrambling. ScrambleWhole XORs every byte with ScrambleByte and undoes itself,
 * and text comes back cut at its first NUL. ScrambleLinePreserving unscrambles a stored file but
 * keeps its CR and LF bytes as line breaks.
 */
#include "domain/config/Scramble.h"

#include <gtest/gtest.h>

using namespace korvane;

namespace {

// Goes through unsigned char so the XOR works on the byte value 0 to 255 whatever the sign of
// char.
char Scrambled(char c) { return static_cast<char>(static_cast<unsigned char>(c) ^ ScrambleByte); }

// The characters whose scrambled forms are CR and LF.
const char BecomesCr = Scrambled('\r');
const char BecomesLf = Scrambled('\n');

TEST(ScrambleTest, StoredBytesAreThePasswordXoredWithTheByte)
{
    const std::string password = "Secret 1!\xE9";
    const std::string stored = ScrambleWhole(password);
    ASSERT_EQ(stored.size(), password.size());
    for (std::size_t i = 0; i < password.size(); ++i)
        EXPECT_EQ(static_cast<unsigned char>(stored[i]), static_cast<unsigned char>(password[i]) ^ ScrambleByte);
    EXPECT_EQ(ScrambleWhole(stored), password);
}

TEST(ScrambleTest, Forms)
{
    struct Case {
        std::string text;
        std::string whole;         // ScrambleWhole(ScrambleWhole(text))
        std::string linePreserved; // ScrambleLinePreserving(ScrambleWhole(text))
    };
    const Case cases[] = {
        {"", "", ""},
        {"password", "password", "password"},
        {std::string("pa\0ss", 5), "pa", "pa"},
        {std::string("a") + BecomesCr + "b", std::string("a") + BecomesCr + "b", "a\rb"},
        {std::string("a") + BecomesLf + "b", std::string("a") + BecomesLf + "b", "a\nb"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ScrambleWhole(ScrambleWhole(c.text)), c.whole);
        EXPECT_EQ(ScrambleLinePreserving(ScrambleWhole(c.text)), c.linePreserved);
    }
}

TEST(ScrambleTest, LinePreservingKeepsLineBreaksOfAFile)
{
    const std::string lines = ScrambleWhole("one") + "\r\n" + ScrambleWhole("two") + "\n";
    EXPECT_EQ(ScrambleLinePreserving(lines), "one\r\ntwo\n");
}

// This is what lets passwords typed in printable ASCII live in a line-preserving file: none of
// their scrambled bytes is NUL, CR or LF.
TEST(ScrambleTest, PrintableAsciiNeverScramblesToNulCrOrLf)
{
    for (int c = 0x20; c < 0x7f; ++c) {
        const char scrambled = Scrambled(static_cast<char>(c));
        EXPECT_NE(scrambled, '\0');
        EXPECT_NE(scrambled, '\r');
        EXPECT_NE(scrambled, '\n');
    }
}

} // namespace
