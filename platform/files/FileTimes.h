/*
 * Converts a stat timespec to a system_clock time point; duration_cast truncates nanoseconds finer
 * than the clock's tick.
 */
#pragma once
#include <chrono>
#include <ctime>

namespace platform::files {

inline std::chrono::system_clock::time_point TimeFromTimespec(const struct timespec& time)
{
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec)));
}

} // namespace platform::files
