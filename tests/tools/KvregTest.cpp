/*
 * Runs the kvreg tool as a child process, with reg-style arguments, in each case's own TempPrefix,
 * and checks its exit code and printed text for add, query, export and delete. The exit codes the
 * cases expect are 0 for success, 1 for a missing key or value or a bad key path, and 2 for
 * refused arguments. Every case starts from an empty registry, so the expected output holds only
 * what the case wrote.
 */
#include "support/RunProgram.h"
#include "support/TempPrefix.h"

#include <gtest/gtest.h>

using testsupport::RunProgram;

namespace {

const std::string Config = "HKLM\\System\\CurrentControlSet\\Services\\Korvane Enterprise";

class KvregTest : public ::testing::Test {
protected:
    testsupport::ProgramResult Kvreg(const std::vector<std::string>& arguments) { return RunProgram(KVREG_PATH, arguments); }

    testsupport::TempPrefix prefix;
};

TEST_F(KvregTest, AddThenQueryShowsTheValue)
{
    auto added = Kvreg({"add", Config, "/v", "MailPath", "/t", "REG_SZ", "/d", "C:\\Spam\\"});
    ASSERT_EQ(added.exitCode, 0) << added.err;
    // Hex data with 0x is taken for a DWORD and shown back as 0x10.
    ASSERT_EQ(Kvreg({"add", Config, "/v", "Debug Mode", "/t", "REG_DWORD", "/d", "0x10"}).exitCode, 0);
    // An add with a key and no value creates just the key, which the whole-key query then lists.
    ASSERT_EQ(Kvreg({"add", Config + "\\Threads"}).exitCode, 0);

    const auto one = Kvreg({"query", Config, "/v", "MailPath"});
    ASSERT_EQ(one.exitCode, 0) << one.err;
    // One value prints as a blank line, the key path, then the name, type and data, each set off
    // by four spaces.
    EXPECT_EQ(one.out, "\n" + Config + "\n    MailPath    REG_SZ    C:\\Spam\\\n");

    const auto all = Kvreg({"query", Config});
    ASSERT_EQ(all.exitCode, 0) << all.err;
    // A whole-key query lists the values in the order they were added, then each subkey path after
    // a blank line.
    EXPECT_EQ(all.out, "\n" + Config + "\n    MailPath    REG_SZ    C:\\Spam\\\n    Debug Mode    REG_DWORD    0x10\n\n" +
                           Config + "\\Threads\n");
}

TEST_F(KvregTest, TextCrossesBetweenTheTerminalAndTheCodePage)
{
    // The text goes in through the arguments and must come back the same when shown.
    ASSERT_EQ(Kvreg({"add", "HKLM\\Software\\Korvane", "/v", "Name", "/d", "caf\u00E9 \u20AC"}).exitCode, 0);
    const auto shown = Kvreg({"query", "HKLM\\Software\\Korvane", "/v", "Name"});
    EXPECT_NE(shown.out.find("caf\u00E9 \u20AC"), std::string::npos) << shown.out;
}

TEST_F(KvregTest, ExportWritesEveryKeyBelow)
{
    ASSERT_EQ(Kvreg({"add", "HKCR\\KorvaneEnterprise.KorvaneEnte.1", "/ve", "/d", "KorvaneEnterprise Class"}).exitCode, 0);
    ASSERT_EQ(Kvreg({"add", "HKCR\\KorvaneEnterprise.KorvaneEnte.1\\CLSID", "/ve", "/d", "{A\"B}"}).exitCode, 0);
    ASSERT_EQ(Kvreg({"add", "HKCR\\KorvaneEnterprise.KorvaneEnte.1", "/v", "N", "/t", "REG_DWORD", "/d", "255"}).exitCode, 0);
    ASSERT_EQ(Kvreg({"add", "HKCR\\KorvaneEnterprise.KorvaneEnte.1", "/v", "B", "/t", "REG_BINARY", "/d", "00ff"}).exitCode, 0);
    // The lower-case path finds the key, and the export echoes the path as given. DWORD 255
    // becomes dword:000000ff, binary 00ff becomes hex:00,ff, the default value from /ve is written
    // as @, and the quote inside the data is escaped.
    const auto exported = Kvreg({"export", "hkcr\\korvaneenterprise.korvaneente.1"});
    ASSERT_EQ(exported.exitCode, 0) << exported.err;
    EXPECT_EQ(exported.out, "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\korvaneenterprise.korvaneente.1]\n"
                            "@=\"KorvaneEnterprise Class\"\n\"N\"=dword:000000ff\n\"B\"=hex:00,ff\n"
                            "\n[HKEY_CLASSES_ROOT\\korvaneenterprise.korvaneente.1\\CLSID]\n@=\"{A\\\"B}\"\n");
}

TEST_F(KvregTest, DeleteValueAndKey)
{
    ASSERT_EQ(Kvreg({"add", Config + "\\Domains", "/v", "a.com", "/d", ""}).exitCode, 0);
    EXPECT_EQ(Kvreg({"delete", Config + "\\Domains", "/v", "a.com", "/f"}).exitCode, 0);
    EXPECT_EQ(Kvreg({"query", Config + "\\Domains", "/v", "a.com"}).exitCode, 1);
    // A delete without /v removes the whole key. Its parent stays, as the last query shows.
    EXPECT_EQ(Kvreg({"delete", Config}).exitCode, 0);
    const auto gone = Kvreg({"query", Config});
    EXPECT_EQ(gone.exitCode, 1);
    EXPECT_NE(gone.err.find("could not be found"), std::string::npos) << gone.err;
    EXPECT_EQ(Kvreg({"query", "HKLM\\System\\CurrentControlSet\\Services"}).exitCode, 0);
}

TEST_F(KvregTest, BadArgumentsAreExplainedAndFail)
{
    // Each case is refused for its own reason: no verb, no key, an unknown verb, an HKCU root, an
    // unknown type, 12abc not a number, 4294967296 one past the largest DWORD, abc an odd count of
    // hex digits, /v with no name, /d with no value name, /t on a query, and a delete of the bare
    // root.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"query"},
        {"frobnicate", Config},
        {"query", "HKCU\\Software"},
        {"add", Config, "/v", "X", "/t", "REG_FOO", "/d", "1"},
        {"add", Config, "/v", "X", "/t", "REG_DWORD", "/d", "12abc"},
        {"add", Config, "/v", "X", "/t", "REG_DWORD", "/d", "4294967296"},
        {"add", Config, "/v", "X", "/t", "REG_BINARY", "/d", "abc"},
        {"add", Config, "/v"},
        {"add", Config, "/d", "1"},
        {"query", Config, "/t", "REG_SZ"},
        {"delete", "HKLM"},
    };
    for (const auto& arguments : cases) {
        const auto result = Kvreg(arguments);
        std::string line;
        for (const auto& a : arguments)
            line += a + " ";
        EXPECT_EQ(result.exitCode, 2) << line;
        // Every refusal must print something, on either stream.
        EXPECT_FALSE(result.err.empty() && result.out.empty()) << line;
    }
    // Config's parent key is still missing afterwards, so none of the refused adds created
    // anything.
    EXPECT_EQ(Kvreg({"query", "HKLM\\System"}).exitCode, 1) << "nothing was written by the refused calls";
}

TEST_F(KvregTest, BadKeyPathIsAnError)
{
    // The doubled backslash leaves an empty key name between Software and Korvane. This gives exit
    // 1, not the 2 of refused arguments.
    const auto result = Kvreg({"add", "HKLM\\Software\\\\Korvane", "/v", "X", "/d", "1"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("path is not valid"), std::string::npos) << result.err;
}

} // namespace
