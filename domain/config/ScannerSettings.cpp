/*
 * Describes, reads and validates the content scanner's settings. The three numbers go through the
 * shared SiteNumberSetting bounds, while the two scores are REG_SZ decimals held in tenths and the
 * report address is checked by the digest sender's rule. ReadScannerSettings starts from the
 * ScannerSettingValues defaults and replaces each only with a value that passes the same check SET
 * applies. ParseScannerSetting returns scores in FormatSpamScore's form, so a stored score reads
 * back unchanged. AccountThreshold prefers an account's own SpamScore over the site default.
 */
#include "domain/config/ScannerSettings.h"

#include "domain/config/AccountValueReader.h"
#include "domain/config/ConfigKeyNames.h"
#include "domain/config/DigestSettings.h"
#include "registry/Registry.h"

#include <charconv>

namespace korvane::config {

namespace {

// Fixed to the scanner's list, so a site setting's name gives nullptr here.
const SiteNumberSetting* FindNumberSetting(std::string_view name) { return FindNumberSetting(ScannerNumberSettings(), name); }

std::optional<SpamScoreValue> ParseBounded(std::string_view text, SpamScoreValue lowest, SpamScoreValue highest)
{
    const std::optional<SpamScoreValue> score = ParseSpamScore(text);
    // Both ends are inclusive. With 1.0 to 50.0, "1.0" (10) and "50.0" (500) pass, while "0.9" and
    // "50.1" do not.
    if (!score || *score < lowest || *score > highest)
        return std::nullopt;
    return score;
}

std::optional<SpamScoreValue> ParseRejectScore(std::string_view text)
{
    const std::optional<SpamScoreValue> score = ParseSpamScore(text);
    // Zero in any spelling ("0", "0.0") skips the lower bound. "0.5" is 5 tenths, so it falls to
    // the bounded check and fails against 1.0.
    if (score && score->tenths == 0)
        return score;
    return ParseBounded(text, LowestThreshold, HighestRejectScore);
}

} // namespace

const std::vector<SiteNumberSetting>& ScannerNumberSettings()
{
    // The fallbacks come from a default-constructed ScannerSettingValues, so they match the
    // struct's initial values. failOpen and useDns become 0 or 1.
    static const ScannerSettingValues defaults;
    static const std::vector<SiteNumberSetting> settings = {
        {ScannerTimeout, 1, 120, defaults.timeoutSeconds},
        {ScannerFailOpen, 0, 1, defaults.failOpen ? 1u : 0u},
        {ScannerUseDns, 0, 1, defaults.useDns ? 1u : 0u},
    };
    return settings;
}

ScannerSettingValues ReadScannerSettings()
{
    using namespace platform::registry;
    ScannerSettingValues values;
    Key key;
    if (Key::Open(RootKey::LocalMachine, KeyPath, Access::Read, key) != platform::err::Success)
        return values;
    // Dereferenced without a check because each name is one of the three listed above.
    values.timeoutSeconds = ReadBoundedNumber(key, *FindNumberSetting(ScannerTimeout));
    values.failOpen = ReadBoundedNumber(key, *FindNumberSetting(ScannerFailOpen)) == 1;
    values.useDns = ReadBoundedNumber(key, *FindNumberSetting(ScannerUseDns)) == 1;
    std::string text;
    // A score that fails to parse or is out of bounds keeps the default rather than failing the
    // whole read.
    if (key.QueryString(SpamScoreDefault, KeyTextBufferBytes, text) == platform::err::Success)
        if (const auto score = ParseThreshold(text))
            values.spamScoreDefault = *score;
    if (key.QueryString(RejectScore, KeyTextBufferBytes, text) == platform::err::Success)
        if (const auto score = ParseRejectScore(text))
            values.rejectScore = *score;
    if (key.QueryString(SpamReportAddress, KeyTextBufferBytes, text) == platform::err::Success && IsDigestSender(text))
        values.reportAddress = text;
    return values;
}

// "6" gives 60 tenths and "6.5" gives 65. "6.", "6.55", ".5" and "-1" give nullopt. At most four
// whole digits keep units * 10 + tenth within 99999.
std::optional<SpamScoreValue> ParseSpamScore(std::string_view text)
{
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    if (whole.empty() || whole.size() > 4 || (point != std::string_view::npos && fraction.size() != 1))
        return std::nullopt;
    int units = 0;
    const auto [end, error] = std::from_chars(whole.data(), whole.data() + whole.size(), units);
    if (error != std::errc() || end != whole.data() + whole.size() || units < 0)
        return std::nullopt;
    int tenth = 0;
    if (!fraction.empty()) {
        if (fraction[0] < '0' || fraction[0] > '9')
            return std::nullopt;
        tenth = fraction[0] - '0';
    }
    return SpamScoreValue{units * 10 + tenth};
}

std::string FormatSpamScore(SpamScoreValue score)
{
    // 65 tenths formats as "6.5" and 60 as "6.0", which ParseSpamScore reads back to the same
    // value.
    return std::to_string(score.tenths / 10) + "." + std::to_string(score.tenths % 10);
}

std::optional<SpamScoreValue> ParseThreshold(std::string_view text)
{
    return ParseBounded(text, LowestThreshold, HighestThreshold);
}

std::optional<SiteSettingValue> ParseScannerSetting(std::string_view name, std::string_view value)
{
    SiteSettingValue parsed;
    if (name == SpamScoreDefault) {
        if (const auto score = ParseThreshold(value))
            parsed.text = FormatSpamScore(*score);
        else
            parsed.problem = std::string(name) + " takes a score from 1.0 to 50.0 with at most one decimal, such as 6.5";
        return parsed;
    }
    if (name == RejectScore) {
        if (const auto score = ParseRejectScore(value))
            parsed.text = FormatSpamScore(*score);
        else
            parsed.problem = std::string(name) + " takes 0 (never) or a score from 1.0 to 100.0 with at most one decimal";
        return parsed;
    }
    if (name == SpamReportAddress) {
        // The same form as the digest's sender: one plain address, or nothing.
        if (!IsDigestSender(value))
            parsed.problem = std::string(name) + " takes one address such as spam-report@example.com, or nothing";
        // The text is filled even when refused; only an empty problem marks the value as taken.
        parsed.text = value;
        return parsed;
    }
    // Any other name falls to the numeric settings, and an unknown name gives nullopt.
    const SiteNumberSetting* setting = FindNumberSetting(name);
    if (!setting)
        return std::nullopt;
    return ParseBoundedNumber(*setting, value);
}

SpamScoreValue AccountThreshold(std::string_view accountId, const ScannerSettingValues& settings)
{
    // An empty, unparsable or out-of-bounds own value falls back to the site default.
    if (const auto own = ParseThreshold(ReadAccountValue(accountId, SpamScore)))
        return *own;
    return settings.spamScoreDefault;
}

} // namespace korvane::config
