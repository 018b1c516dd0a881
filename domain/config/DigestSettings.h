#pragma once
// The quarantine digest's settings: values of the configuration key that the administrator changes
// through the filtering service's SET (each bounded; none widens who may reach what), read by the
// service's digest timer and, for DigestDefault, by the web object.
#include "domain/config/SiteSettings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::config {

inline constexpr const char* DigestHours = "DigestHours";               // REG_SZ: "8" or "8,13"
inline constexpr const char* DigestDays = "DigestDays";                 // REG_SZ: "Mon,Tue,Wed,Thu,Fri"
inline constexpr const char* DigestMaxLines = "DigestMaxLines";         // lines before "and N more"
inline constexpr const char* DigestSender = "DigestSender";             // REG_SZ: the From address
inline constexpr const char* DigestAllAddresses = "DigestAllAddresses"; // 0: the first address, 1: all
inline constexpr const char* DigestDefault = "DigestDefault";           // 1: on for accounts without a choice
inline constexpr const char* DigestLinkDays = "DigestLinkDays";         // how long a link's token works

// Per account, below Accounts\<id> (REG_SZ, like the account's other values).
inline constexpr const char* DigestChoice = "Digest";   // "1" on, "0" off; missing: DigestDefault
inline constexpr const char* LastDigest = "LastDigest"; // the last digest run, ns since the epoch

// Days as a bit set: bit 0 Sunday ... bit 6 Saturday, as tm_wday counts them.
using DayMask = std::uint8_t;
inline constexpr DayMask WorkingDays = 0b0111110;

struct DigestSettingValues {
    std::vector<int> hours{8}; // ascending, 0 to 23, no repeats
    DayMask days = WorkingDays;
    std::uint32_t maxLines = 200;
    std::string sender; // empty: postmaster at the first hosted domain (the service decides)
    bool allAddresses = false;
    // Off until the administrator turns it on (or a user chooses it): a first start or an upgrade
    // must not mail every account before the site's public address and the sender are set.
    bool onByDefault = false;
    std::uint32_t linkDays = 14;
};

// The numeric settings (REG_DWORD), with their bounds and defaults.
const std::vector<SiteNumberSetting>& DigestNumberSettings();

// The values of the configuration key; a missing or unreadable value gives the default.
DigestSettingValues ReadDigestSettings();

// "8,13": hours 0 to 23, comma-separated, each once; nullopt for anything else (empty too).
std::optional<std::vector<int>> ParseDigestHours(std::string_view text);
std::string FormatDigestHours(const std::vector<int>& hours);
// "Mon,Tue,Wed,Thu,Fri": English three-letter day names (any case), comma-separated, each once;
// nullopt for anything else (empty too).
std::optional<DayMask> ParseDigestDays(std::string_view text);
std::string FormatDigestDays(DayMask days);
// local@domain without blanks, quotes, angle brackets or control characters, at most 255 bytes;
// the empty text (the default sender) passes too.
bool IsDigestSender(std::string_view address);

// What SET stores for a digest setting (the hours and days in their canonical form); nullopt when
// `name` is not one of the digest's settings (compared exactly, case counts).
std::optional<SiteSettingValue> ParseDigestSetting(std::string_view name, std::string_view value);

} // namespace korvane::config
