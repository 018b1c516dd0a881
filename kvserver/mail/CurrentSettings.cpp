#include "mail/CurrentSettings.h"

#include "registry/Registry.h"

#include <mutex>
#include <optional>

namespace kvserver {

std::shared_ptr<const korvane::Settings> CurrentSettings()
{
    static std::mutex guard;
    static std::optional<platform::registry::ChangeStamp> readAt;
    static std::shared_ptr<const korvane::Settings> settings;
    // The stamp is taken before the read: a change that lands during the read makes the next
    // call read again.
    platform::registry::ChangeStamp now = platform::registry::CurrentChangeStamp();
    std::lock_guard lock(guard);
    if (!settings || readAt != now) {
        auto fresh = std::make_shared<korvane::Settings>();
        korvane::ReloadSettings(*fresh);
        settings = std::move(fresh);
        readAt = std::move(now);
    }
    return settings;
}

} // namespace kvserver
