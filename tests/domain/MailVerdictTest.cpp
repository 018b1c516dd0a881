/*
 * Checks two stages of judging mail. ReadMessageText turns a message as it arrives on the wire
 * into the decoded subject and body that filters match against. It undoes dot-stuffing, folded and
 * encoded headers, transfer encodings and multipart nesting. JudgeMessage then returns a spam flag
 * and the rule that decided it, from an account's friends, acceptable phrases and wordlist. The
 * verdict tests need SetUp to have stored MailPath and Program Path, because the per-account lists
 * and the global wordlist are found beneath those folders.
 */
#include "domain/config/ConfigKeyNames.h"
#include "domain/lists/WordList.h"
#include "domain/verdict/MailVerdict.h"
#include "registry/Registry.h"
#include "support/TempPrefix.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

using namespace platform::registry;

namespace {

TEST(MessageTextTest, TextIsDecodedAsTheFiltersSeeIt)
{
    // Each case pairs a wire message with the subject and body the filters should see; name is
    // printed only when a case fails.
    struct Case {
        const char* name;
        std::string wire;
        std::string subject;
        std::string body;
    };
    // Worked expectations: "..dot" loses one leading dot. The blank between two adjacent encoded
    // words goes, but the one before "now" stays. A soft line break "=" drops its CRLF, and the
    // next line's leading blank supplies the space in "free money". In the multipart case the
    // preamble and the image part add nothing, and the text parts' bodies join with no line break
    // between them.
    const Case cases[] = {
        {"plain, dot-stuffing undone", "Subject: Hello\r\n\r\n..dot\r\nline\r\n", "Hello", ".dot\r\nline\r\n"},
        {"folded subject", "Subject: one\r\n two\r\nX: y\r\n\r\nb\r\n", "one two", "b\r\n"},
        {"encoded words, the blank between them dropped",
         "Subject: =?UTF-8?B?Q2hlYXAg?= =?iso-8859-1?Q?pills_=41?= now\r\n\r\n", "Cheap pills A now", ""},
        {"base64 body", "Content-Transfer-Encoding: base64\r\n\r\nYnV5IG5v\r\ndyE=\r\n", "", "buy now!"},
        {"quoted-printable body with a soft break", "Content-Transfer-Encoding: quoted-printable\r\n\r\nfree=\r\n m=6Fney\r\n", "",
         "free money\r\n"},
        {"multipart: text parts decoded, others skipped",
         "Content-Type: multipart/mixed; boundary=\"xx\"\r\n\r\npreamble\r\n--xx\r\nContent-Type: text/plain\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\naGVsbG8=\r\n--xx\r\nContent-Type: image/png\r\n\r\nc2VjcmV0\r\n--xx\r\n"
         "Content-Type: text/html; charset=us-ascii\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n<b>=3D</b>\r\n--xx--\r\n",
         "", "hello<b>=</b>"},
        {"nested multipart",
         "Content-Type: multipart/mixed; boundary=a\r\n\r\n--a\r\nContent-Type: multipart/alternative; boundary=b\r\n\r\n"
         "--b\r\n\r\ninner\r\n--b--\r\n--a--\r\n",
         "", "inner"},
    };
    for (const Case& c : cases) {
        // Only the wire text is passed, so the default bound on body length applies.
        const korvane::MessageText text = korvane::ReadMessageText(c.wire);
        EXPECT_EQ(text.subject, c.subject) << c.name;
        EXPECT_EQ(text.body, c.body) << c.name;
    }
}

TEST(MessageTextTest, TheBodyTextStopsAtTheBound)
{
    // The second argument caps the decoded body: a 5000-character line comes back as exactly its
    // first 100 characters, and the trailing CRLF is cut along with the rest.
    EXPECT_EQ(korvane::ReadMessageText("\r\n" + std::string(5000, 'x') + "\r\n", 100).body, std::string(100, 'x'));
}

// Account jo: own friends, phrases and wordlist; account al: none of his own, so the global
// wordlist applies.
class MailVerdictTest : public ::testing::Test {
protected:
    // Stores C: paths in the configuration key; Write places files under the prefix's drive_c
    // folder, which is where those paths lead in the verdict tests.
    void SetUp() override
    {
        Key key;
        ASSERT_EQ(Key::Create(RootKey::LocalMachine, korvane::config::KeyPath, Access::ReadWrite, key), platform::err::Success);
        key.SetString("MailPath", "C:\\Spam\\");
        key.SetString("Program Path", "C:\\Korvane\\");
        Write("Spam/jo/friends.txt", "pal@friends.test\r\n");
        Write("Spam/jo/phrases.txt", "Project Report\r\n");
        // The first list holds From patterns and the second body phrases, as the rules reported in
        // the cases show ("From filter" for the address pattern, "body filter" for the phrase).
        Write("Spam/jo/wordlist.txt", korvane::FormatWordList({"@spammer.test"}, {"cheap pills"}));
        // The global list, under Program Path, holds only a body phrase; it matters only for an
        // account without a wordlist of its own.
        Write("Korvane/wordlist.txt", korvane::FormatWordList({}, {"lottery"}));
        // al has an empty folder: the account exists but has no friends, phrases or wordlist.
        std::filesystem::create_directories(prefix.Path() / "drive_c/Spam/al");
    }

    // Creates any missing parent folders, then writes in binary mode so CRLF line ends reach the
    // file unchanged.
    void Write(const std::string& relative, const std::string& text)
    {
        const auto path = prefix.Path() / "drive_c" / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    testsupport::TempPrefix prefix;
};

TEST_F(MailVerdictTest, ListsDecideInTheirOrder)
{
    struct Case {
        const char* account;
        const char* sender;
        const char* subject;
        const char* body;
        bool spam;
        std::string rule;
    };
    // The cases show the precedence. Matching ignores case in subject, body and sender, and the
    // subject counts toward body filters. A friend outranks a body filter. An acceptable phrase
    // overrides a body filter, and the rule text names both. An empty account name gives "no
    // account" even when the global phrase matches.
    const Case cases[] = {
        {"jo", "x@y.test", "hello", "nothing to see", false, "no filter"},
        {"jo", "x@y.test", "CHEAP Pills", "", true, "body filter \"cheap pills\""},
        {"jo", "x@y.test", "", "buy cheap pills here", true, "body filter \"cheap pills\""},
        {"jo", "boss@SPAMMER.test", "", "", true, "From filter \"@spammer.test\""},
        {"jo", "PAL@friends.test", "cheap pills", "", false, "friend"},
        {"jo", "x@y.test", "cheap pills", "the project report", false,
         "acceptable phrase \"Project Report\" over body filter \"cheap pills\""},
        {"jo", "x@y.test", "lottery", "", false, "no filter"}, // his own wordlist replaces the global one
        {"al", "x@y.test", "", "you won the lottery", true, "body filter \"lottery\""},
        {"", "x@y.test", "lottery", "", false, "no account"},
    };
    for (const Case& c : cases) {
        // The subject and body are passed directly as a pair, so ReadMessageText plays no part
        // here.
        const korvane::Verdict verdict = korvane::JudgeMessage(c.account, c.sender, {c.subject, c.body});
        EXPECT_EQ(verdict.spam, c.spam) << c.account << " " << c.sender << " " << c.subject << c.body;
        EXPECT_EQ(verdict.rule, c.rule) << c.account << " " << c.sender << " " << c.subject << c.body;
    }
}

TEST_F(MailVerdictTest, SkipScanningMakesEverythingGood)
{
    // Creates the per-account key Accounts\jo below the configuration key; SkipScanning set to "1"
    // there makes the message good even though both sender and subject match jo's filters.
    Key account;
    ASSERT_EQ(Key::Create(RootKey::LocalMachine, std::string(korvane::config::KeyPath) + "\\Accounts\\jo", Access::ReadWrite, account),
              platform::err::Success);
    account.SetString(korvane::config::SkipScanning, "1");
    const korvane::Verdict verdict = korvane::JudgeMessage("jo", "boss@spammer.test", {"cheap pills", ""});
    EXPECT_FALSE(verdict.spam);
    EXPECT_EQ(verdict.rule, "skip scanning");
}

} // namespace
