/*
 * Reads the mail settings from the configuration key, starting from the defaults in MailSettings
 * and keeping each one when the key cannot be opened, its value cannot be read or it is 0.
 */
#include "stores/MailSettings.h"

#include "domain/config/ConfigKeyNames.h"
#include "registry/Registry.h"

namespace kvserver {

MailSettings ReadMailSettings()
{
    using namespace platform::registry;
    MailSettings settings;
    Key key;
    if (Key::Open(RootKey::LocalMachine, korvane::config::KeyPath, Access::Read, key) != platform::err::Success)
        return settings;
    // One variable serves every query; it is only used after a successful one.
    std::uint32_t value = 0;
    if (key.QueryDword(MessageSizeLimit, value) == platform::err::Success && value > 0)
        settings.messageBytes = value;
    if (key.QueryDword(RetryTime, value) == platform::err::Success && value > 0)
        settings.retryTime = std::chrono::seconds(value);
    if (key.QueryDword(CalloutCacheTime, value) == platform::err::Success && value > 0)
        settings.calloutCacheTime = std::chrono::seconds(value);
    // Anything but a bounded value of exactly 1 leaves source routes off.
    settings.allowSourceRoutes = korvane::config::ReadBoundedNumber(key, AllowSourceRoutes) == 1;
    return settings;
}

} // namespace kvserver
