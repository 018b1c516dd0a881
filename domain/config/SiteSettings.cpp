/*
 * Holds the web site's bounded numeric settings and public address, plus helpers that the scanner
 * and quarantine settings also use. These helpers find a setting by name, read a bounded REG_DWORD
 * with its fallback, and parse SET text into a SiteSettingValue. Reading and parsing apply the
 * same bounds, so whatever SET accepts is read back, and anything else becomes the default. The
 * public address must pass IsPublicAddress both on read and on SET.
 */
#include "domain/config/SiteSettings.h"

#include "ascii/Ascii.h"
#include "domain/config/ConfigKeyNames.h"
#include "registry/Registry.h"

#include <charconv>

namespace korvane::config {

namespace {

constexpr std::size_t LongestAddress = 255;

// Fixed to the site list; used by ReadSiteSettings and ParseSiteSetting.
const SiteNumberSetting* FindNumberSetting(std::string_view name) { return FindNumberSetting(SiteNumberSettings(), name); }

} // namespace

const SiteNumberSetting* FindNumberSetting(const std::vector<SiteNumberSetting>& settings, std::string_view name)
{
    // Linear search, first match wins. The string_view comparison goes by content, not pointer.
    for (const SiteNumberSetting& setting : settings)
        if (name == setting.name)
            return &setting;
    return nullptr;
}

std::uint32_t ReadBoundedNumber(const platform::registry::Key& key, const SiteNumberSetting& setting)
{
    std::uint32_t value = 0;
    // A query failure, or a value below lowest or above highest, gives the fallback. For example,
    // 0 for SitePageSize (bounds 5 to 500) reads as 25.
    if (key.QueryDword(setting.name, value) != platform::err::Success || value < setting.lowest || value > setting.highest)
        return setting.fallback;
    return value;
}

const std::vector<SiteNumberSetting>& SiteNumberSettings()
{
    static const SiteSettingValues defaults;
    static const std::vector<SiteNumberSetting> settings = {
        {SitePageSize, 5, 500, defaults.pageSize},
        {SiteIdleMinutes, 1, 24 * 60, defaults.idleMinutes},
        {SiteSignInFailures, 1, 100, defaults.signInFailures},
        {SiteSignInWindow, 1, 24 * 60, defaults.signInWindowMinutes},
        {SiteSignInRate, 1, 600, defaults.signInRate},
        {SiteSignInBurst, 1, 200, defaults.signInBurst},
    };
    return settings;
}

SiteSettingValues ReadSiteSettings()
{
    using namespace platform::registry;
    SiteSettingValues values;
    Key key;
    if (Key::Open(RootKey::LocalMachine, KeyPath, Access::Read, key) != platform::err::Success)
        return values;
    values.pageSize = ReadBoundedNumber(key, *FindNumberSetting(SitePageSize));
    values.idleMinutes = ReadBoundedNumber(key, *FindNumberSetting(SiteIdleMinutes));
    values.signInFailures = ReadBoundedNumber(key, *FindNumberSetting(SiteSignInFailures));
    values.signInWindowMinutes = ReadBoundedNumber(key, *FindNumberSetting(SiteSignInWindow));
    values.signInRate = ReadBoundedNumber(key, *FindNumberSetting(SiteSignInRate));
    values.signInBurst = ReadBoundedNumber(key, *FindNumberSetting(SiteSignInBurst));
    std::string address;
    // An unreadable or refused address leaves publicAddress empty, the same as none configured.
    if (key.QueryString(SitePublicAddress, KeyTextBufferBytes, address) == platform::err::Success &&
        IsPublicAddress(address))
        values.publicAddress = address;
    return values;
}

bool IsPublicAddress(std::string_view address)
{
    if (address.empty())
        return true;
    if (address.size() > LongestAddress)
        return false;
    // Bytes up to space (controls and blanks), DEL, backslash, double quote and angle brackets are
    // refused before any parsing. Bytes above 0x7F pass.
    for (const char c : address)
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f || c == '\\' || c == '"' || c == '<' || c == '>')
            return false;
    std::string_view rest;
    if (platform::ascii::StartsWithIgnoringCase(address, "https://"))
        rest = address.substr(8);
    else if (platform::ascii::StartsWithIgnoringCase(address, "http://"))
        rest = address.substr(7);
    else
        return false;
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // user:password@host would put a secret in every link built from the address.
    if (authority.empty() || authority.find('@') != std::string_view::npos)
        return false;
    // For "[::1]:8080" the host is "[::1]", up to and including the bracket. Otherwise the host
    // ends at the last colon, and with no colon rfind gives npos, so the whole authority is the
    // host. A "[" with no "]" gives npos + 1, which wraps to 0 and leaves the host empty.
    const std::string_view host = authority.substr(0, authority[0] == '[' ? authority.find(']') + 1 : authority.rfind(':'));
    if (host.empty())
        return false;
    // Only when something follows the host must it be ":" and a decimal port from 1 to 65535.
    // "host:" and "host:0" fail, and "[::1]x" fails the colon test.
    if (host.size() < authority.size()) {
        const std::string_view port = authority.substr(host.size() + 1);
        unsigned number = 0;
        const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
        if (authority[host.size()] != ':' || port.empty() || error != std::errc() || end != port.data() + port.size() ||
            number == 0 || number > 65535)
            return false;
    }
    return true;
}

std::optional<SiteSettingValue> ParseSiteSetting(std::string_view name, std::string_view value)
{
    SiteSettingValue parsed;
    if (name == SitePublicAddress) {
        if (!IsPublicAddress(value))
            parsed.problem = std::string(name) + " takes an http or https address without a user name or password";
        // Kept even when refused, so problem alone tells whether the address was taken.
        parsed.text = value;
        return parsed;
    }
    const SiteNumberSetting* setting = FindNumberSetting(name);
    if (!setting)
        return std::nullopt;
    return ParseBoundedNumber(*setting, value);
}

SiteSettingValue ParseBoundedNumber(const SiteNumberSetting& setting, std::string_view value)
{
    SiteSettingValue parsed;
    parsed.isNumber = true;
    // from_chars into an unsigned 32-bit value rejects a sign and reports overflow, so "-1" and
    // "4294967296" both get the problem. isNumber stays true even when refused.
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), parsed.number);
    if (value.empty() || error != std::errc() || end != value.data() + value.size() || parsed.number < setting.lowest ||
        parsed.number > setting.highest)
        parsed.problem = std::string(setting.name) + " takes a number from " + std::to_string(setting.lowest) + " to " +
                         std::to_string(setting.highest);
    return parsed;
}

} // namespace korvane::config
