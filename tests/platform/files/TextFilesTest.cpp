/*
 * Checks text helpers that split lines on CRLF or a lone LF, turn each LF into CRLF, and append or
 * read whole files by drive path.
 */
#include "FilesFixture.h"
#include "files/TextFiles.h"

using namespace platform;
using namespace platform::files;

namespace {

class TextFilesTest : public FilesFixture {};

TEST(SplitTextLinesTest, CrLfAndLoneLfEndLines)
{
    using Lines = std::vector<std::string>;
    // A lone CR stays inside its line, a final line ending adds no empty line, and a
    // 3000-character line comes back whole.
    const std::pair<std::string, Lines> cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\nb", {"a", "b"}},
        {"a\r\n\r\nb\n", {"a", "", "b"}},
        {"\n", {""}},
        {"a\rb\n", {"a\rb"}},
        {"a\r\r\n", {"a\r"}},
        {std::string(3000, 'x'), {std::string(3000, 'x')}},
    };
    for (const auto& [text, lines] : cases)
        EXPECT_EQ(SplitTextLines(text), lines) << text;
}

TEST(ToTextModeTest, EveryLineFeedGetsACarriageReturn)
{
    EXPECT_EQ(ToTextMode("a\nb\n"), "a\r\nb\r\n");
    // An existing CR is not looked for, so CRLF becomes CR CR LF.
    EXPECT_EQ(ToTextMode("a\r\n"), "a\r\r\n");
    EXPECT_EQ(ToTextMode(""), "");
}

TEST_F(TextFilesTest, AppendWritesCrLfAndReadSplitsLines)
{
    ASSERT_EQ(AppendText("C:\\quill.txt", "one\n"), err::Success);
    // The second append finds the file under another case and adds to it instead of making a new
    // one.
    ASSERT_EQ(AppendText("c:\\QUILL.TXT", "two\nthree\n"), err::Success);
    std::string raw;
    ASSERT_EQ(ReadWholeFile("C:\\quill.txt", raw), err::Success);
    EXPECT_EQ(raw, "one\r\ntwo\r\nthree\r\n");
    std::vector<std::string> lines;
    ASSERT_EQ(ReadTextLines("C:\\quill.txt", lines), err::Success);
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ(ReadTextLines("C:\\missing.txt", lines), err::FileNotFound);
    EXPECT_EQ(AppendText("C:\\missing\\quill.txt", "x\n"), err::PathNotFound);
}

} // namespace
