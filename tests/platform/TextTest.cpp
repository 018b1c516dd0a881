/*
 * Checks the Windows-style text and error layer: system message texts, the per-thread last-error
 * code and its mapping from errno, ANSI code page conversions, and the computer and host names.
 * SetCodePage writes the ACP value under the Nls CodePage key through the registry layer, inside
 * the fixture's TempPrefix. AnsiCodePage is expected to pick up that value at once, and the
 * conversions that follow use the page it names.
 */
#include "registry/Registry.h"
#include "support/ScopedHostName.h"
#include "support/TempPrefix.h"
#include "text/CodePage.h"
#include "text/ComputerName.h"
#include "errors/LastError.h"
#include "errors/SystemMessages.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <thread>

using namespace platform;

namespace {

class TextTest : public ::testing::Test {
protected:
    // Called several times in one test, so Create must succeed on an existing key and SetString
    // must overwrite ACP.
    void SetCodePage(const std::string& acp)
    {
        registry::Key key;
        ASSERT_EQ(registry::Key::Create(registry::RootKey::LocalMachine, "System\\CurrentControlSet\\Control\\Nls\\CodePage",
                                        registry::Access::ReadWrite, key), err::Success);
        ASSERT_EQ(key.SetString("ACP", acp), err::Success);
    }

    testsupport::TempPrefix prefix;
};

TEST_F(TextTest, MessageTextsEndWithCrLfAndUnknownCodesHaveNone)
{
    for (ErrorCode code : {err::FileNotFound, err::AccessDenied, err::ServiceNotActive, err::ServiceDoesNotExist,
                           err::ServiceAlreadyRunning, err::ServiceMarkedForDelete, err::ServiceExists}) {
        const std::string text = SystemMessageText(code);
        ASSERT_GE(text.size(), 3u) << code;
        EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << code;
        // The only newline is the last character, so each text is a single line ending in CR LF.
        EXPECT_EQ(text.find('\n'), text.size() - 1) << code;
    }
    EXPECT_EQ(SystemMessageText(5), "Access is denied.\r\n");
    // A code that has no message gives an empty string rather than some generic text.
    EXPECT_EQ(SystemMessageText(99999), "");
}

TEST_F(TextTest, LastErrorBelongsToTheThread)
{
    SetLastErrorCode(err::AccessDenied);
    ErrorCode seenByOther = 12345;
    // The new thread sees Success rather than AccessDenied, because the last-error code is kept
    // per thread.
    std::thread([&] { seenByOther = GetLastErrorCode(); }).join();
    EXPECT_EQ(seenByOther, err::Success);
    EXPECT_EQ(GetLastErrorCode(), err::AccessDenied);
}

TEST_F(TextTest, ErrnoMapsOntoWindowsCodes)
{
    const std::pair<int, ErrorCode> cases[] = {
        {0, err::Success},           {ENOENT, err::FileNotFound}, {ENOTDIR, err::PathNotFound},
        {EACCES, err::AccessDenied}, {EEXIST, err::AlreadyExists}, {ENOSPC, err::DiskFull},
        {EAGAIN, err::SharingViolation}, {ENAMETOOLONG, err::FilenameExcedRange},
    };
    for (const auto& [errnoValue, expected] : cases)
        EXPECT_EQ(ErrorFromErrno(errnoValue), expected) << "errno " << errnoValue;
    errno = ENOENT;
    // Reads errno, stores the mapped code as this thread's last error and also returns it.
    EXPECT_EQ(SetLastErrorFromErrno(), err::FileNotFound);
    EXPECT_EQ(GetLastErrorCode(), err::FileNotFound);
}

TEST_F(TextTest, DefaultCodePageIs1252AndRoundTrips)
{
    // 1252 is the page used when nothing else has been set; the fallback test below shows that bad
    // values land here too.
    EXPECT_EQ(AnsiCodePage(), 1252u);
    const std::string ansi = "caf\xE9 \x80 \x9F";
    const std::u16string utf16 = u"caf\u00E9 \u20AC \u0178";
    // Bytes 0x80 and 0x9F lie where 1252 differs from Latin-1, so the round trip proves the real
    // 1252 table is used.
    EXPECT_EQ(AnsiToUtf16(ansi), utf16);
    EXPECT_EQ(Utf16ToAnsi(utf16), ansi);
    EXPECT_EQ(AnsiToUtf8(ansi), "caf\u00E9 \u20AC \u0178");
    EXPECT_EQ(Utf8ToAnsi("caf\u00E9 \u20AC \u0178"), ansi);
    EXPECT_EQ(AnsiToUtf16(""), u"");
    // Embedded NULs pass through, because the length comes from the string and not from a
    // terminator.
    EXPECT_EQ(AnsiToUtf16(std::string("a\0b", 3)), std::u16string(u"a\0b", 3));
}

TEST_F(TextTest, UnmappableCharactersBecomeQuestionMarks)
{
    struct Case {
        std::u16string utf16;
        std::string ansi;
    };
    const Case cases[] = {
        {u"\u4E2D", "?"},
        {u"a\U0001F600b", "a?b"},            // one character, two UTF-16 units
        {std::u16string(1, u'\xD800'), "?"}, // a lone surrogate
        {u"x\u0430y", "x?y"},
    };
    // Each unmappable code point becomes one '?', including a surrogate pair and a lone surrogate.
    for (const Case& c : cases)
        EXPECT_EQ(Utf16ToAnsi(c.utf16), c.ansi);
    // Invalid UTF-8, whether a bad lead byte or a sequence cut off at the end, also becomes a
    // single '?'.
    EXPECT_EQ(Utf8ToAnsi("a\xFF" "b"), "a?b");
    EXPECT_EQ(Utf8ToAnsi("a\xE2\x82"), "a?");
}

TEST_F(TextTest, CodePageComesFromTheRegistry)
{
    SetCodePage("1251");
    EXPECT_EQ(AnsiCodePage(), 1251u);
    // Under 1251 the byte 0xE0 maps to the Cyrillic letter U+0430, and U+00E9, which has no place
    // on that page, becomes '?'.
    EXPECT_EQ(AnsiToUtf16("\xE0"), u"\u0430");
    EXPECT_EQ(Utf16ToAnsi(u"\u0430\u00E9"), "\xE0?");
}

TEST_F(TextTest, UnknownCodePageFallsBackTo1252)
{
    // Non-numeric, unknown, empty and trailing-garbage values all fall back to 1252; none is
    // partly parsed.
    for (const char* acp : {"abc", "99999", "", "1251x"}) {
        SetCodePage(acp);
        EXPECT_EQ(AnsiCodePage(), 1252u) << acp;
    }
}

TEST_F(TextTest, ComputerNameIsShortAndUpperCase)
{
    const std::string name = ComputerName();
    EXPECT_FALSE(name.empty());
    // With the dot check below, a 15-character limit rules out returning a full dotted host name.
    EXPECT_LE(name.size(), 15u);
    EXPECT_EQ(name.find('.'), std::string::npos);
    for (char c : name)
        EXPECT_FALSE(c >= 'a' && c <= 'z') << name;
}

// The host name is the system's whole name, which resolves; the computer name stays its short
// form, which greetings use. As root the case runs under a long dotted name of its own.
TEST_F(TextTest, HostNameIsWholeAndComputerNameItsShortForm)
{
    const std::string dotted = "gateway-with-a-long-name.mail.example.com";
    // The name is only changed when ScopedHostName can do so, so the checks accept either the
    // dotted name or the machine's own.
    const testsupport::ScopedHostName named(dotted);
    utsname machine{};
    ASSERT_EQ(::uname(&machine), 0);
    EXPECT_EQ(HostName(), named.Active() ? dotted : std::string(machine.nodename));
    if (named.Active()) {
        // The first label is 24 characters long; it is cut to 15 and upper-cased.
        EXPECT_EQ(ComputerName(), "GATEWAY-WITH-A-");
    }
}

} // namespace
