/*
 * Builds the text of command-protocol frames. For frames carrying a password, it also builds a
 * copy for the debug log with the scrambled password cut out. The cut is made by offset: the tag,
 * the three-letter code and ten length digits come first, so the password starts right after them
 * or after the fields placed before it.
 */
#include "serverlink/CommandFrame.h"

#include "shared/Scramble.h"

#include <cstdio>

namespace korvane {

namespace {

constexpr std::string_view Tag = "KVE 1.0";

std::string BlankPaddedLength(std::size_t length)
{
    char field[32];
    // Blank-padded to ten columns: 3 gives nine blanks then "3", and a value with more than ten
    // digits widens the field.
    std::snprintf(field, sizeof field, "%10zu", length);
    return field;
}

} // namespace

std::string BuildFrameText(std::string_view code, std::string_view payload)
{
    char length[32];
    // Zero-padded to ten digits: "UID" and "bob" give "KVE 1.0UID0000000003bob" followed by CR LF.
    std::snprintf(length, sizeof length, "%010zu", payload.size());
    std::string frame;
    frame.reserve(Tag.size() + code.size() + 10 + payload.size() + 2);
    frame += Tag;
    frame += code;
    frame += length;
    frame += payload;
    frame += "\r\n";
    return frame;
}

CommandFrame BuildFrame(std::string_view code, std::string_view payload)
{
    std::string text = BuildFrameText(code, payload);
    return {text, text};
}

std::string UidFrame(std::string_view userId) { return BuildFrameText("UID", userId); }

std::string QuitFrame() { return BuildFrameText("QIT", ""); }

std::string AccountAddressPayload(std::string_view account, std::string_view address)
{
    return std::string(account) + "\\" + std::string(address);
}

std::string SettingPayload(std::string_view name, std::string_view value)
{
    return std::string(name) + " " + std::string(value);
}

CommandFrame AdminPasswordFrame(std::string_view password)
{
    const std::string scrambled = ScrambleWhole(password);
    std::string loggable = BuildFrameText("SAP", scrambled);
    // The length digits still count the scrambled bytes; only the log copy loses the bytes
    // themselves.
    loggable.replace(Tag.size() + 3 + 10, scrambled.size(), "");
    return {BuildFrameText("SAP", scrambled), loggable};
}

CommandFrame AccountDataFrame(std::string_view userId, std::string_view alternateServer, std::string_view password,
                              std::int16_t skipScanning)
{
    const std::string scrambled = ScrambleWhole(password);
    const std::string before = BlankPaddedLength(userId.size()) + std::string(userId) +
                               BlankPaddedLength(alternateServer.size()) + std::string(alternateServer) +
                               BlankPaddedLength(scrambled.size());
    const std::string after = std::to_string(skipScanning);
    std::string loggable = BuildFrameText("SAD", before + scrambled + after);
    // before holds the two padded fields and the third length field. The password's text therefore
    // starts that many characters past the twenty-character header of tag, code and length.
    loggable.replace(Tag.size() + 3 + 10 + before.size(), scrambled.size(), "");
    return {BuildFrameText("SAD", before + scrambled + after), loggable};
}

} // namespace korvane
