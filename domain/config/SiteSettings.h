#pragma once
// The web site's own settings: values of the configuration key that the administrator changes
// through the filtering service's SET, read by the page module and by kvweb. None of them widens
// who may reach what; each number is bounded so that no value turns a limit off.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::registry {
class Key;
}

namespace korvane::config {

inline constexpr const char* SitePageSize = "SitePageSize";             // quarantine lines a page
inline constexpr const char* SiteIdleMinutes = "SiteIdleMinutes";       // a session's idle expiry
inline constexpr const char* SiteSignInFailures = "SiteSignInFailures"; // failed sign-ins of one user id ...
inline constexpr const char* SiteSignInWindow = "SiteSignInWindow";     // ... within these minutes make it wait
inline constexpr const char* SiteSignInRate = "SiteSignInRate";         // sign-in requests a minute per address
inline constexpr const char* SiteSignInBurst = "SiteSignInBurst";       // taken at once before the rate applies
inline constexpr const char* SitePublicAddress = "SitePublicAddress";   // REG_SZ: the address users open

struct SiteNumberSetting {
    const char* name;
    std::uint32_t lowest, highest, fallback;
};

// The numeric settings (REG_DWORD), with their bounds and defaults.
const std::vector<SiteNumberSetting>& SiteNumberSettings();

// The setting of that name (compared exactly, case counts) in a list of them; nullptr when none.
const SiteNumberSetting* FindNumberSetting(const std::vector<SiteNumberSetting>& settings, std::string_view name);
// A bounded number of the configuration key: its fallback when missing or out of bounds.
std::uint32_t ReadBoundedNumber(const platform::registry::Key& key, const SiteNumberSetting& setting);

struct SiteSettingValues {
    std::uint32_t pageSize = 25;
    std::uint32_t idleMinutes = 30;
    std::uint32_t signInFailures = 5;
    std::uint32_t signInWindowMinutes = 15;
    // Several people behind one office address signing in at nine o'clock, or one person retyping
    // a password, fit in the burst; a guesser is held to one attempt every two seconds, and the
    // per-user-id limit stops guessing at any one account long before.
    std::uint32_t signInRate = 30;
    std::uint32_t signInBurst = 20;
    std::string publicAddress; // empty: none configured
};

// The values of the configuration key; a missing or out-of-bounds value gives the default.
SiteSettingValues ReadSiteSettings();

// What SET stores for a site setting: a number, or the text of the public address.
struct SiteSettingValue {
    std::string problem; // why the value is refused; empty when it is taken
    bool isNumber = false;
    std::uint32_t number = 0;
    std::string text;
};

// nullopt when `name` is not one of the site's settings (compared exactly, case counts).
std::optional<SiteSettingValue> ParseSiteSetting(std::string_view name, std::string_view value);
// A decimal number within the setting's bounds, or the problem that says what it takes.
SiteSettingValue ParseBoundedNumber(const SiteNumberSetting& setting, std::string_view value);

// An http or https URL with a host, no user info, no blanks or control characters, at most 255
// bytes; the empty text (no address) passes too.
bool IsPublicAddress(std::string_view address);

} // namespace korvane::config
