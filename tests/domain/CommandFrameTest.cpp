/*
 * Checks the frames of the korvane command protocol: "KVE 1.0", a three-letter code, a ten-digit
 * zero-padded payload length, the payload and CRLF. The builders' payloads are covered: account
 * and address joined by a backslash, setting name and value joined by a blank, and fields prefixed
 * by their length right-aligned in ten columns. Password frames carry a scrambled payload and have
 * a loggable copy without it. Decoders are then checked against what the builders write: score and
 * lesson payloads, command codes, and frame headers sorted into valid, not a frame, malformed or
 * too large.
 */
#include "domain/protocol/CommandFrame.h"
#include "domain/config/Scramble.h"

#include <gtest/gtest.h>

using namespace korvane;

namespace {

TEST(CommandFrameTest, FrameLayouts)
{
    // Right-aligned lengths: DigestChoicePayload("jo", 1) is nine blanks and "2", then "jo", then
    // "1", so 13 bytes. An empty score in SSC leaves only the account's 12 bytes. A setting with
    // an empty value still keeps its separating blank.
    const std::pair<std::string, std::string> cases[] = {
        {UidFrame(""), "KVE 1.0UID0000000000\r\n"},
        {UidFrame("jo.smith.12"), "KVE 1.0UID0000000011jo.smith.12\r\n"},
        {QuitFrame(), "KVE 1.0QIT0000000000\r\n"},
        {BuildFrameText("DEL", "1002"), "KVE 1.0DEL00000000041002\r\n"},
        {BuildFrameText("SLU", ""), "KVE 1.0SLU0000000000\r\n"},
        {BuildFrameText("AED", AccountAddressPayload("", "a@b.c")), "KVE 1.0AED0000000006\\a@b.c\r\n"},
        {BuildFrameText("DED", AccountAddressPayload("jo", "a@b.c")), "KVE 1.0DED0000000008jo\\a@b.c\r\n"},
        {BuildFrameText("SET", SettingPayload("MailServerName", "")), "KVE 1.0SET0000000015MailServerName \r\n"},
        {BuildFrameText("SET", SettingPayload("A", "b c")), "KVE 1.0SET0000000005A b c\r\n"},
        {BuildFrameText("SDG", DigestChoicePayload("jo", 1)), "KVE 1.0SDG0000000013         2jo1\r\n"},
        {BuildFrameText("SDG", DigestChoicePayload("", 0)), "KVE 1.0SDG0000000011         00\r\n"},
        {BuildFrameText("SSC", SpamScorePayload("jo", "6.5")), "KVE 1.0SSC0000000015         2jo6.5\r\n"},
        {BuildFrameText("SSC", SpamScorePayload("jo", "")), "KVE 1.0SSC0000000012         2jo\r\n"},
        {BuildFrameText("LRN", LessonPayload(Lesson::Spam, "1002")), "KVE 1.0LRN0000000009spam 1002\r\n"},
        {BuildFrameText("LRN", LessonPayload(Lesson::Good, "a b")), "KVE 1.0LRN0000000007ham a b\r\n"},
        {BuildFrameText("AFD", std::string(12345, 'x')), "KVE 1.0AFD0000012345" + std::string(12345, 'x') + "\r\n"},
    };
    for (const auto& [built, expected] : cases)
        EXPECT_EQ(built, expected);
    // A frame is 7 bytes of "KVE 1.0", 3 of code, 10 of length and 2 of CRLF, so 22 bytes when
    // empty and 34 with a twelve-byte payload. The length field starts at offset 10.
    EXPECT_EQ(UidFrame("").size(), 22u);
    EXPECT_EQ(UidFrame("twelve-bytes").size(), 34u);
    EXPECT_EQ(UidFrame("twelve-bytes").substr(10, 10), "0000000012");
}

TEST(CommandFrameTest, AdminPasswordIsScrambledAndKeptOutOfTheLog)
{
    // Both copies give the length as 6, the length of the raw password. The loggable copy keeps
    // that header and drops the payload, so the password is in neither form.
    const CommandFrame frame = AdminPasswordFrame("pass\r\n");
    EXPECT_EQ(frame.text, "KVE 1.0SAP0000000006" + ScrambleWhole("pass\r\n") + "\r\n");
    EXPECT_EQ(frame.loggable, "KVE 1.0SAP0000000006\r\n");
}

TEST(CommandFrameTest, AccountDataLayout)
{
    // The worked example: user id of 3, server of 5, password of 6, false flag.
    const CommandFrame frame = AccountDataFrame("joe", "mail1", "secret", 0);
    // Length 45 = 10+3 for "joe", 10+5 for "mail1", 10+6 for the password and 1 for the flag "0".
    // The loggable copy keeps the password's length field "         6" but omits the scrambled
    // bytes themselves.
    const std::string payload = "         3joe         5mail1         6" + ScrambleWhole("secret") + "0";
    EXPECT_EQ(frame.text, "KVE 1.0SAD" + std::string("0000000045") + payload + "\r\n");
    EXPECT_EQ(frame.loggable, "KVE 1.0SAD0000000045         3joe         5mail1         60\r\n");

    // Empty server and password still get their length field "         0". The flag -1 is written
    // as "-1", so 12 + 10 + 10 + 2 = 34.
    const CommandFrame empty = AccountDataFrame("jo", "", "", -1);
    EXPECT_EQ(empty.text, "KVE 1.0SAD0000000034         2jo         0         0-1\r\n");
}

} // namespace

namespace {

using korvane::Command;
using korvane::HeaderCheck;

TEST(CommandFrameTest, SpamScoreAndLessonPayloadsDecode)
{
    struct ScoreCase {
        std::string payload;
        bool valid;
        std::string account, score;
    };
    // The decoder reads a ten-column length and then that many account bytes; whatever follows is
    // the score, which may be empty. A length longer than the rest of the payload, a payload too
    // short for the field, or a non-digit in the field makes it fail.
    const ScoreCase scores[] = {
        {SpamScorePayload("jo", "6.5"), true, "jo", "6.5"},
        {SpamScorePayload("jo", ""), true, "jo", ""},
        {SpamScorePayload("", "7"), true, "", "7"},
        {"         9jo6.5", false, "", ""},  // the account runs past the end
        {"jo6.5", false, "", ""},
        {"        x2jo6.5", false, "", ""},
    };
    for (const ScoreCase& c : scores) {
        std::string account = "unchanged", score = "unchanged";
        EXPECT_EQ(DecodeSpamScorePayload(c.payload, account, score), c.valid) << c.payload;
        if (c.valid) {
            EXPECT_EQ(account, c.account) << c.payload;
            EXPECT_EQ(score, c.score) << c.payload;
        } else {
            // On failure the outputs keep their earlier values.
            EXPECT_EQ(account, "unchanged") << c.payload;
        }
    }
    struct LessonCase {
        std::string payload;
        bool valid;
        Lesson lesson;
        std::string id;
    };
    // The prefix must be lowercase "spam " or "ham ", blank included. Everything after the blank
    // is the id, even when it holds blanks or is empty. "ham" decodes to Lesson::Good.
    const LessonCase lessons[] = {
        {"spam 1002", true, Lesson::Spam, "1002"},
        {"ham 1002", true, Lesson::Good, "1002"},
        {"ham a b", true, Lesson::Good, "a b"},
        {"ham ", true, Lesson::Good, ""},
        {"spam", false, Lesson::Spam, ""},
        {"Spam 1002", false, Lesson::Spam, ""},
        {"good 1002", false, Lesson::Spam, ""},
        {"", false, Lesson::Spam, ""},
    };
    for (const LessonCase& c : lessons) {
        Lesson lesson = Lesson::Spam;
        std::string id = "unchanged";
        EXPECT_EQ(DecodeLessonPayload(c.payload, lesson, id), c.valid) << c.payload;
        if (c.valid) {
            EXPECT_EQ(lesson, c.lesson) << c.payload;
            EXPECT_EQ(id, c.id) << c.payload;
        }
    }
}

TEST(CommandCodes, EveryCommandRoundTripsThroughItsCode)
{
    // Walks the integer values 0 through TeachScanner. Each code is three bytes and maps back to
    // its command; the mapping is case-sensitive, so "del" is unknown.
    for (int i = 0; i <= static_cast<int>(Command::TeachScanner); ++i) {
        const auto command = static_cast<Command>(i);
        const std::string_view code = korvane::CommandCode(command);
        ASSERT_EQ(code.size(), 3u) << i;
        EXPECT_EQ(korvane::CommandFromCode(code), command) << code;
    }
    EXPECT_EQ(korvane::CommandFromCode("XYZ"), std::nullopt);
    EXPECT_EQ(korvane::CommandFromCode("del"), std::nullopt);
}

TEST(FrameHeader, DecodesWhatTheBuilderWrites)
{
    struct Case {
        std::string received;
        HeaderCheck check;
        std::string code;
        std::size_t length;
    };
    // Text that does not start as a frame is NotAFrame. A frame tag followed by a short length
    // field, a lowercase code or a non-digit in the field is Malformed. 1048576 is the largest
    // length accepted and one more is TooLarge. Only valid headers have their code and length
    // compared.
    const Case cases[] = {
        {korvane::BuildFrameText(Command::DeleteMessage, "1002"), HeaderCheck::Valid, "DEL", 4},
        {korvane::BuildFrameText(Command::Quit, ""), HeaderCheck::Valid, "QIT", 0},
        {"HELO mx\r\n", HeaderCheck::NotAFrame, "", 0},
        {"KVE", HeaderCheck::NotAFrame, "", 0},
        {"KVE 1.0DEL12\r\n", HeaderCheck::Malformed, "", 0},
        {"KVE 1.0de10000000004", HeaderCheck::Malformed, "", 0},
        {"KVE 1.0DEL00000000x4", HeaderCheck::Malformed, "", 0},
        {"KVE 1.0DEL0001048577", HeaderCheck::TooLarge, "", 0},
        {"KVE 1.0DEL0001048576", HeaderCheck::Valid, "DEL", 1048576},
    };
    for (const Case& c : cases) {
        std::string_view code;
        std::size_t length = 0;
        EXPECT_EQ(korvane::DecodeFrameHeader(c.received, code, length), c.check) << c.received;
        if (c.check == HeaderCheck::Valid) {
            EXPECT_EQ(code, c.code) << c.received;
            EXPECT_EQ(length, c.length) << c.received;
        }
    }
}

} // namespace
