#include "digest/DigestSchedule.h"

#include <algorithm>
#include <ctime>

namespace kvserver {

std::optional<std::int64_t> LatestDigestSlot(std::int64_t now, const std::vector<int>& hours, korvane::config::DayMask days)
{
    const std::time_t current = static_cast<std::time_t>(now);
    std::tm today{};
    localtime_r(&current, &today);
    std::vector<int> descending(hours);
    std::sort(descending.rbegin(), descending.rend());
    for (int back = 0; back <= 8; ++back) {
        for (const int hour : descending) {
            std::tm slot{};
            slot.tm_year = today.tm_year;
            slot.tm_mon = today.tm_mon;
            slot.tm_mday = today.tm_mday - back;
            slot.tm_hour = hour;
            slot.tm_isdst = -1; // the zone's rule for that day, not today's
            const std::time_t at = std::mktime(&slot);
            if (at == static_cast<std::time_t>(-1) || !(days & (1u << slot.tm_wday)))
                continue;
            if (at <= current)
                return static_cast<std::int64_t>(at);
        }
    }
    return std::nullopt;
}

bool DigestDue(std::optional<std::int64_t> lastRun, std::int64_t now, const std::vector<int>& hours,
               korvane::config::DayMask days)
{
    const std::optional<std::int64_t> slot = LatestDigestSlot(now, hours, days);
    // A run recorded in the future (the clock was set back since) counts as none, or the account
    // would hear nothing until the clock caught up with it.
    return slot && (!lastRun || *lastRun < *slot || *lastRun > now);
}

} // namespace kvserver
