/*
 * Appends one line per call, a local time stamp and then the message, to log/kvserver.log in the
 * prefix. The folder is made if it is missing, and the file is opened anew each time.
 */
#include "ServerLog.h"

#include "prefix/Prefix.h"

#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace kvserver {

void ServerLog(std::string_view message)
{
    static std::mutex guard;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char stamp[32] = {};
    if (localtime_r(&now, &local))
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    // The stamp is made before the lock; if localtime_r fails it stays empty. The lock keeps lines
    // from different threads whole.
    std::lock_guard lock(guard);
    const auto folder = platform::prefix::PrefixFolder() / "log";
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    std::ofstream(folder / "kvserver.log", std::ios::app) << stamp << " " << message << "\n";
}

} // namespace kvserver
