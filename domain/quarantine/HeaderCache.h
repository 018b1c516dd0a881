#pragma once
// The header-line cache: what a message file's head gave (sender, subject, date), kept once per
// process for every reader on every thread, under the file's identity (device, inode, size,
// last-write time to the nanosecond), so a file that changed or was replaced is read again. The
// address and message id come from the path each time, so a moved file shows where it lies now.
// Its memory is bounded (the HeaderCacheKB setting, 32 MiB unless set); the least recently used
// lines go first.
#include <cstddef>
#include <cstdint>

namespace korvane {

struct HeaderCacheCounts {
    std::uint64_t hits = 0;
    std::uint64_t misses = 0;
    std::uint64_t evictions = 0;
    std::size_t entries = 0;
    std::size_t bytes = 0;      // as counted against the bound
    std::size_t limitBytes = 0; // the bound
};

HeaderCacheCounts HeaderCacheStatistics();
// Sets the bound; lines beyond it go at once. 0 keeps none.
void SetHeaderCacheLimit(std::size_t bytes);
// Forgets every line and zeroes the counts.
void ClearHeaderCache();

} // namespace korvane
