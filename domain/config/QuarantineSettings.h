#pragma once
// How long quarantined messages stay: QuarantineDays in the configuration key (REG_DWORD), which
// the administrator changes through the filtering service's SET or the settings page. 1 to 3650
// days; 0 keeps messages for ever. A new installation writes 30; a missing or out-of-bounds value
// keeps messages, so that an upgrade deletes nothing by itself.
#include "domain/config/SiteSettings.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace korvane::config {

inline constexpr const char* QuarantineDays = "QuarantineDays";
inline constexpr std::uint32_t NewInstallationQuarantineDays = 30;

const SiteNumberSetting& QuarantineDaysSetting();
// 0 (for ever) when the value is missing or out of bounds.
std::uint32_t ReadQuarantineDays();
// nullopt when `name` is not QuarantineDays (compared exactly).
std::optional<SiteSettingValue> ParseQuarantineSetting(std::string_view name, std::string_view value);
// A new installation's value, written only where none is stored yet.
void WriteNewInstallationQuarantineDays(const platform::registry::Key& configKey);

} // namespace korvane::config
