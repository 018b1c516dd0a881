/*
 * Reads, checks and formats the quarantine digest's settings. One table gives the numeric settings
 * with their bounds and defaults. ReadDigestSettings uses it for the numbers and the parsers for
 * the text values, keeping a default wherever the stored value is missing or refused.
 * ParseDigestSetting uses the same parsers and table to check a value before SET stores it. The
 * hours and days go through parse-then-format, so the stored text is always canonical.
 */
#include "domain/config/DigestSettings.h"

#include "domain/config/ConfigKeyNames.h"
#include "ascii/Ascii.h"
#include "registry/Registry.h"

#include <array>
#include <charconv>

namespace korvane::config {

namespace {

constexpr std::size_t LongestText = 255;
constexpr std::array<std::string_view, 7> DayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// Looks a name up in the digest's own table only.
const SiteNumberSetting* FindNumberSetting(std::string_view name) { return FindNumberSetting(DigestNumberSettings(), name); }

// The comma-separated pieces of a text; an empty piece stays, so that "8,,13" is refused.
std::vector<std::string_view> Pieces(std::string_view text)
{
    std::vector<std::string_view> pieces;
    for (;;) {
        const std::size_t comma = text.find(',');
        pieces.push_back(text.substr(0, comma));
        if (comma == std::string_view::npos)
            return pieces;
        text.remove_prefix(comma + 1);
    }
}

} // namespace

const std::vector<SiteNumberSetting>& DigestNumberSettings()
{
    // Table defaults come from a default-built DigestSettingValues, so they cannot drift from the
    // struct's initialisers.
    static const DigestSettingValues defaults;
    static const std::vector<SiteNumberSetting> settings = {
        {DigestMaxLines, 1, 10000, defaults.maxLines},
        {DigestAllAddresses, 0, 1, defaults.allAddresses ? 1u : 0u},
        {DigestDefault, 0, 1, defaults.onByDefault ? 1u : 0u},
        {DigestLinkDays, 1, 365, defaults.linkDays},
    };
    return settings;
}

DigestSettingValues ReadDigestSettings()
{
    using namespace platform::registry;
    DigestSettingValues values;
    Key key;
    // An unopenable key leaves every setting at its default.
    if (Key::Open(RootKey::LocalMachine, KeyPath, Access::Read, key) != platform::err::Success)
        return values;
    // Dereferencing is sound because each of these names is in DigestNumberSettings.
    values.maxLines = ReadBoundedNumber(key, *FindNumberSetting(DigestMaxLines));
    values.allAddresses = ReadBoundedNumber(key, *FindNumberSetting(DigestAllAddresses)) == 1;
    values.onByDefault = ReadBoundedNumber(key, *FindNumberSetting(DigestDefault)) == 1;
    values.linkDays = ReadBoundedNumber(key, *FindNumberSetting(DigestLinkDays));
    std::string text;
    // A stored text replaces the default only when it parses; an invalid one keeps the default.
    if (key.QueryString(DigestHours, KeyTextBufferBytes, text) == platform::err::Success)
        if (auto hours = ParseDigestHours(text))
            values.hours = std::move(*hours);
    if (key.QueryString(DigestDays, KeyTextBufferBytes, text) == platform::err::Success)
        if (auto days = ParseDigestDays(text))
            values.days = *days;
    if (key.QueryString(DigestSender, KeyTextBufferBytes, text) == platform::err::Success && IsDigestSender(text))
        values.sender = text;
    return values;
}

std::optional<std::vector<int>> ParseDigestHours(std::string_view text)
{
    std::array<bool, 24> chosen{};
    for (const std::string_view piece : Pieces(text)) {
        int hour = -1;
        const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), hour);
        // The size limit refuses "008"; from_chars refuses "+5" and "8a" (the latter by the end
        // check), and parses "-1" only for the range check to refuse it.
        if (piece.empty() || piece.size() > 2 || error != std::errc() || end != piece.data() + piece.size() || hour < 0 ||
            hour > 23 || chosen[static_cast<std::size_t>(hour)])
            return std::nullopt;
        chosen[static_cast<std::size_t>(hour)] = true;
    }
    std::vector<int> hours;
    // Walking the flags in order yields the hours ascending, so "13,8" comes back as 8 and 13.
    for (int hour = 0; hour < 24; ++hour)
        if (chosen[static_cast<std::size_t>(hour)])
            hours.push_back(hour);
    return hours;
}

std::string FormatDigestHours(const std::vector<int>& hours)
{
    std::string text;
    for (const int hour : hours)
        text += (text.empty() ? "" : ",") + std::to_string(hour);
    return text;
}

std::optional<DayMask> ParseDigestDays(std::string_view text)
{
    DayMask days = 0;
    for (const std::string_view piece : Pieces(text)) {
        std::size_t day = 0;
        // Day names are compared ignoring case, so "mon" and "MON" both match bit 1.
        while (day < DayNames.size() && !platform::ascii::EqualIgnoringCase(piece, DayNames[day]))
            ++day;
        const DayMask bit = static_cast<DayMask>(1u << day);
        // An unknown name ends with `day` equal to 7, whose bit is computed but never used; a name
        // given twice is refused.
        if (day == DayNames.size() || (days & bit))
            return std::nullopt;
        days |= bit;
    }
    return days;
}

std::string FormatDigestDays(DayMask days)
{
    std::string text;
    // Monday first, as a working week reads.
    for (const std::size_t day : {1, 2, 3, 4, 5, 6, 0})
        if (days & (1u << day))
            text += (text.empty() ? "" : ",") + std::string(DayNames[day]);
    return text;
}

bool IsDigestSender(std::string_view address)
{
    // The empty text stands for the default sender.
    if (address.empty())
        return true;
    if (address.size() > LongestText)
        return false;
    for (const char c : address)
        if (static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) >= 0x7f ||
            std::string_view("\"<>()[]\\,;:").find(c) != std::string_view::npos)
            return false;
    const std::size_t at = address.find('@');
    // Exactly one "@", with something on both sides: "a@b" passes, "@b", "a@" and "a@b@c" do not.
    return at != 0 && at != std::string_view::npos && at + 1 < address.size() &&
           address.find('@', at + 1) == std::string_view::npos;
}

std::optional<SiteSettingValue> ParseDigestSetting(std::string_view name, std::string_view value)
{
    SiteSettingValue parsed;
    if (name == DigestHours) {
        if (const auto hours = ParseDigestHours(value))
            parsed.text = FormatDigestHours(*hours);
        else
            parsed.problem = std::string(name) + " takes hours from 0 to 23, separated by commas, such as 8,13";
        return parsed;
    }
    if (name == DigestDays) {
        if (const auto days = ParseDigestDays(value))
            parsed.text = FormatDigestDays(*days);
        else
            parsed.problem = std::string(name) + " takes days Mon, Tue, Wed, Thu, Fri, Sat, Sun separated by commas, "
                                                 "such as Mon,Tue,Wed,Thu,Fri";
        return parsed;
    }
    if (name == DigestSender) {
        if (!IsDigestSender(value))
            parsed.problem = std::string(name) + " takes one address such as digest@example.com, or nothing";
        // The text is kept even when refused; the problem text is what marks the refusal.
        parsed.text = value;
        return parsed;
    }
    // Names other than the three text settings fall to the numeric table; a name not there gives
    // nullopt.
    const SiteNumberSetting* setting = FindNumberSetting(name);
    if (!setting)
        return std::nullopt;
    return ParseBoundedNumber(*setting, value);
}

} // namespace korvane::config
