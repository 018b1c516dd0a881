#pragma once
// When a quarantine digest is due. The slots are the chosen hours (on the hour, local time) of the
// chosen days. A digest is due when a slot has come since the account's last digest run: however
// many slots passed meanwhile (the machine was off, say), that is one digest, not one per slot.
#include "domain/config/DigestSettings.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace kvserver {

// The latest slot at or before `now` (seconds since the epoch) within the past eight days;
// nullopt when there is none (no hours or no days chosen).
std::optional<std::int64_t> LatestDigestSlot(std::int64_t now, const std::vector<int>& hours, korvane::config::DayMask days);

// `lastRun`: when the account's last digest run was (nullopt: never). With no run yet, the latest
// slot counts as missed, so a new installation does not wait a day for its first digest.
bool DigestDue(std::optional<std::int64_t> lastRun, std::int64_t now, const std::vector<int>& hours,
               korvane::config::DayMask days);

} // namespace kvserver
