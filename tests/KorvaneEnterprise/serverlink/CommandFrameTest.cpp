/*
 * Checks the text of the frames sent to the filtering service. Every frame is "KVE 1.0", a
 * three-letter command, a ten-digit zero-padded payload length, the payload and CRLF. The payload
 * builders join fields with "\\" or a space, or write each field's length right-aligned in ten
 * characters. Frames that carry passwords hold two texts: the one sent, with the password
 * scrambled, and a loggable one with the password left out.
 */
#include "serverlink/CommandFrame.h"
#include "shared/Scramble.h"

#include <gtest/gtest.h>

using namespace korvane;

namespace {

TEST(CommandFrameTest, FrameLayouts)
{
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
        {BuildFrameText("AFD", std::string(12345, 'x')), "KVE 1.0AFD0000012345" + std::string(12345, 'x') + "\r\n"},
    };
    for (const auto& [built, expected] : cases)
        EXPECT_EQ(built, expected);
    // 7 bytes of "KVE 1.0", 3 of the command, 10 of the length and 2 of CRLF give 22 for an empty
    // payload.
    EXPECT_EQ(UidFrame("").size(), 22u);
    EXPECT_EQ(UidFrame("twelve-bytes").size(), 34u);
    // The length field sits at offset 10, and 12 payload bytes read "0000000012".
    EXPECT_EQ(UidFrame("twelve-bytes").substr(10, 10), "0000000012");
}

TEST(CommandFrameTest, AdminPasswordIsScrambledAndKeptOutOfTheLog)
{
    const CommandFrame frame = AdminPasswordFrame("pass\r\n");
    // The length 6 counts the plain password, CR and LF included.
    EXPECT_EQ(frame.text, "KVE 1.0SAP0000000006" + ScrambleWhole("pass\r\n") + "\r\n");
    // The loggable text keeps the length field but leaves out the password bytes.
    EXPECT_EQ(frame.loggable, "KVE 1.0SAP0000000006\r\n");
}

TEST(CommandFrameTest, AccountDataLayout)
{
    // The worked example: user id of 3, server of 5, password of 6, false flag.
    const CommandFrame frame = AccountDataFrame("joe", "mail1", "secret", 0);
    // Each length field is ten characters, right-aligned: 13 + 15 + 10 + 6 + 1 = 45, which also
    // shows that the scrambled password here is as long as the plain one.
    const std::string payload = "         3joe         5mail1         6" + ScrambleWhole("secret") + "0";
    EXPECT_EQ(frame.text, "KVE 1.0SAD" + std::string("0000000045") + payload + "\r\n");
    EXPECT_EQ(frame.loggable, "KVE 1.0SAD0000000045         3joe         5mail1         60\r\n");

    const CommandFrame empty = AccountDataFrame("jo", "", "", -1);
    // Empty fields still get their ten-character length, and the flag is written in decimal with
    // its sign: 12 + 10 + 10 + 2 = 34.
    EXPECT_EQ(empty.text, "KVE 1.0SAD0000000034         2jo         0         0-1\r\n");
}

} // namespace
