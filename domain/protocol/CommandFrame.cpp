/*
 * Builds and checks protocol frames: FrameTag, a three-letter upper-case code, the payload length
 * as ten zero-padded digits, the payload, then CR LF. Codes map to Command values through one
 * table searched linearly in both directions. Some payloads begin with an account whose length
 * sits in a ten-character blank-padded field. The frames that carry a password come with a second
 * text for logging that has the password cut out, and the decoders report false on bad input.
 */
#include "domain/protocol/CommandFrame.h"

#include "domain/config/Scramble.h"
#include "ascii/Ascii.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <utility>

namespace korvane {

namespace {

constexpr std::string_view Tag = FrameTag;

// Each command and each code appears once, so both lookups find at most one match; the array size
// must grow with every entry added.
constexpr std::array<std::pair<Command, std::string_view>, 24> Codes = {{
    {Command::User, "UID"},
    {Command::Quit, "QIT"},
    {Command::DeleteMessage, "DEL"},
    {Command::AddFriends, "AFD"},
    {Command::DeleteFriend, "DFD"},
    {Command::AddPhrase, "AAP"},
    {Command::DeletePhrase, "DAP"},
    {Command::AddFromFilter, "AFF"},
    {Command::DeleteFromFilter, "DFF"},
    {Command::AddBodyFilter, "ABF"},
    {Command::DeleteBodyFilter, "DBF"},
    {Command::AddAccount, "AEA"},
    {Command::DeleteAccount, "DEA"},
    {Command::AddAddress, "AED"},
    {Command::DeleteAddress, "DED"},
    {Command::SaveAdminPassword, "SAP"},
    {Command::SaveAccountData, "SAD"},
    {Command::SaveSetting, "SET"},
    {Command::AddDomain, "ADN"},
    {Command::DeleteDomain, "DDN"},
    {Command::NetUpdate, "SLU"},
    {Command::SaveDigestChoice, "SDG"},
    {Command::SaveSpamScore, "SSC"},
    {Command::TeachScanner, "LRN"},
}};

bool IsCode(std::string_view code)
{
    return code.size() == 3 && std::all_of(code.begin(), code.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// This is true for an empty view; its one caller always passes ten characters.
bool IsDigits(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string BlankPaddedLength(std::size_t length)
{
    char field[32];
    // The number is right-aligned in ten characters, so 5 gives nine blanks and then "5"; a length
    // of ten digits or more fills the field with no blank.
    std::snprintf(field, sizeof field, "%10zu", length);
    return field;
}

constexpr std::string_view SpamLessonWord = "spam";
constexpr std::string_view GoodLessonWord = "ham";

// "%10d%s" at the start of a payload (the length right-aligned in ten characters): the account and
// what follows it.
bool SplitCountedAccount(std::string_view payload, std::string_view& account, std::string_view& rest)
{
    // Take "         5alicex" as an example: the field holds nine blanks and 5, the account is
    // "alice" and the rest is "x".
    if (payload.size() < 10)
        return false;
    const std::string_view field = payload.substr(0, 10);
    // An all-blank field leaves digits empty, which fails below; trailing blanks stop from_chars
    // early and fail too.
    const std::string_view digits = field.substr(std::min(field.find_first_not_of(' '), field.size()));
    std::size_t length = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
    // A length running past the payload fails rather than cutting the account short; the
    // subtraction cannot wrap since the size is at least 10.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || length > payload.size() - 10)
        return false;
    account = payload.substr(10, length);
    rest = payload.substr(10 + length);
    return true;
}

} // namespace

std::string_view CommandCode(Command command)
{
    for (const auto& [known, code] : Codes)
        if (known == command)
            return code;
    // A Command missing from the table yields an empty code.
    return {};
}

std::optional<Command> CommandFromCode(std::string_view code)
{
    for (const auto& [command, known] : Codes)
        if (known == code)
            return command;
    return std::nullopt;
}

HeaderCheck DecodeFrameHeader(std::string_view received, std::string_view& code, std::size_t& payloadLength)
{
    // A text shorter than the tag cannot equal it, so a partly received tag counts as NotAFrame,
    // not Malformed.
    if (received.substr(0, Tag.size()) != Tag)
        return HeaderCheck::NotAFrame;
    if (received.size() < FrameHeaderSize)
        return HeaderCheck::Malformed;
    const std::string_view candidate = received.substr(Tag.size(), 3);
    const std::string_view digits = received.substr(Tag.size() + 3, 10);
    if (!IsCode(candidate) || !IsDigits(digits))
        return HeaderCheck::Malformed;
    std::size_t length = 0;
    // The digits were checked above; with a 64-bit size_t ten of them cannot overflow before the
    // limit is tested.
    for (char digit : digits)
        length = length * 10 + static_cast<std::size_t>(digit - '0');
    if (length > LargestPayload)
        return HeaderCheck::TooLarge;
    // The out parameters are set only for a Valid header.
    code = candidate;
    payloadLength = length;
    return HeaderCheck::Valid;
}

std::string BuildFrameText(Command command, std::string_view payload) { return BuildFrameText(CommandCode(command), payload); }

std::string BuildFrameText(std::string_view code, std::string_view payload)
{
    char length[32];
    // Zero-padded to ten digits, so a 42-byte payload gives "0000000042". Lengths inside payloads
    // are blank-padded instead.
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

CommandFrame BuildFrame(Command command, std::string_view payload)
{
    std::string text = BuildFrameText(command, payload);
    // The frame text and the loggable text are the same when nothing is hidden.
    return {text, text};
}

std::string UidFrame(std::string_view userId) { return BuildFrameText(Command::User, userId); }

std::string QuitFrame() { return BuildFrameText(Command::Quit, ""); }

std::string AccountAddressPayload(std::string_view account, std::string_view address)
{
    return std::string(account) + "\\" + std::string(address);
}

std::string SettingPayload(std::string_view name, std::string_view value)
{
    return std::string(name) + " " + std::string(value);
}

CommandFrame SettingFrame(std::string_view name, std::string_view value)
{
    CommandFrame frame = BuildFrame(Command::SaveSetting, SettingPayload(name, value));
    // A setting whose lower-cased name contains "password" is logged as header and name only,
    // without the blank and the value. The logged header still states the full payload length.
    if (platform::ascii::Lowered(name).find("password") != std::string::npos)
        frame.loggable = frame.text.substr(0, FrameHeaderSize + name.size()) + "\r\n";
    return frame;
}

CommandFrame AdminPasswordFrame(std::string_view password)
{
    const std::string scrambled = ScrambleWhole(password);
    std::string loggable = BuildFrameText(Command::SaveAdminPassword, scrambled);
    // Removing scrambled.size() bytes at the end of the header cuts out exactly the scrambled
    // password; the length field is kept.
    loggable.replace(Tag.size() + 3 + 10, scrambled.size(), "");
    return {BuildFrameText(Command::SaveAdminPassword, scrambled), loggable};
}

CommandFrame AccountDataFrame(std::string_view userId, std::string_view alternateServer, std::string_view password,
                              std::int16_t skipScanning)
{
    const std::string scrambled = ScrambleWhole(password);
    const std::string before = BlankPaddedLength(userId.size()) + std::string(userId) +
                               BlankPaddedLength(alternateServer.size()) + std::string(alternateServer) +
                               BlankPaddedLength(scrambled.size());
    const std::string after = std::to_string(skipScanning);
    std::string loggable = BuildFrameText(Command::SaveAccountData, before + scrambled + after);
    // before ends with the password's length field, so the cut starts right after it and leaves
    // the user id, the server and the skipScanning number in the log.
    loggable.replace(Tag.size() + 3 + 10 + before.size(), scrambled.size(), "");
    return {BuildFrameText(Command::SaveAccountData, before + scrambled + after), loggable};
}

std::string DigestChoicePayload(std::string_view userId, std::int16_t digest)
{
    // For user "bob" and digest 1 this gives "         3bob1". The decoder reads everything after
    // the account as that number.
    return BlankPaddedLength(userId.size()) + std::string(userId) + std::to_string(digest);
}

bool DecodeDigestChoicePayload(std::string_view payload, std::string& userId, std::int16_t& digest)
{
    std::string_view account, flag;
    if (!SplitCountedAccount(payload, account, flag))
        return false;
    int value = 0;
    const auto [flagEnd, flagError] = std::from_chars(flag.data(), flag.data() + flag.size(), value);
    // The flag must be the whole rest, as in "1" or "-1"; an empty rest or "1 " fails. int is
    // wider than int16, so the range is checked here.
    if (flag.empty() || flagError != std::errc() || flagEnd != flag.data() + flag.size() || value < INT16_MIN ||
        value > INT16_MAX)
        return false;
    userId = account;
    digest = static_cast<std::int16_t>(value);
    return true;
}

std::string SpamScorePayload(std::string_view userId, std::string_view score)
{
    return BlankPaddedLength(userId.size()) + std::string(userId) + std::string(score);
}

bool DecodeSpamScorePayload(std::string_view payload, std::string& userId, std::string& score)
{
    std::string_view account, rest;
    if (!SplitCountedAccount(payload, account, rest))
        return false;
    userId = account;
    // The score is the rest taken as is, without any check.
    score = rest;
    return true;
}

std::string LessonPayload(Lesson lesson, std::string_view messageId)
{
    // For example, Spam with id "abc" gives "spam abc".
    return std::string(lesson == Lesson::Spam ? SpamLessonWord : GoodLessonWord) + " " + std::string(messageId);
}

bool DecodeLessonPayload(std::string_view payload, Lesson& lesson, std::string& messageId)
{
    // The first blank splits the word from the id, so the id may itself hold blanks; an empty id
    // after "spam " is accepted.
    const std::size_t blank = payload.find(' ');
    if (blank == std::string_view::npos)
        return false;
    const std::string_view word = payload.substr(0, blank);
    if (word != SpamLessonWord && word != GoodLessonWord)
        return false;
    lesson = word == SpamLessonWord ? Lesson::Spam : Lesson::Good;
    messageId = payload.substr(blank + 1);
    return true;
}

} // namespace korvane
