/*
 * Reads, parses and seeds the quarantine retention period. One bounded-number description (0 to
 * 3650, fallback 0) is shared by the registry reader and the SET parser.
 */
#include "domain/config/QuarantineSettings.h"

#include "domain/config/ConfigKeyNames.h"
#include "registry/Registry.h"

namespace korvane::config {

const SiteNumberSetting& QuarantineDaysSetting()
{
    // The lower bound 0 lets SET store "for ever". The fallback 0 is what an unreadable or
    // out-of-range value turns into.
    static const SiteNumberSetting setting{QuarantineDays, 0, 3650, 0};
    return setting;
}

std::uint32_t ReadQuarantineDays()
{
    using namespace platform::registry;
    Key key;
    if (Key::Open(RootKey::LocalMachine, KeyPath, Access::Read, key) != platform::err::Success)
        return 0;
    return ReadBoundedNumber(key, QuarantineDaysSetting());
}

std::optional<SiteSettingValue> ParseQuarantineSetting(std::string_view name, std::string_view value)
{
    if (name != QuarantineDays)
        return std::nullopt;
    return ParseBoundedNumber(QuarantineDaysSetting(), value);
}

void WriteNewInstallationQuarantineDays(const platform::registry::Key& configKey)
{
    std::uint32_t stored = 0;
    // Only a FileNotFound result leads to the write. Any other query result leaves the stored
    // value untouched.
    if (configKey.QueryDword(QuarantineDays, stored) == platform::err::FileNotFound)
        configKey.SetDword(QuarantineDays, NewInstallationQuarantineDays);
}

} // namespace korvane::config
