#include "domain/log/DebugLog.h"

#include "files/TextFiles.h"

#include <atomic>
#include <ctime>
#include <string>

namespace korvane {

namespace {

constexpr const char* LogFile = "c:\\quill.txt";
constexpr const char* TimeFormat = "%m-%d-%y %H:%M:%S";

// Written by each load without a lock in the original design; atomic only to keep it well-defined.
std::atomic<std::uint32_t> debugSwitch{0};

std::string LocalTimeText()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!localtime_r(&now, &local))
        return {};
    char text[128] = {};
    std::strftime(text, sizeof text, TimeFormat, &local);
    return text;
}

} // namespace

void SetDebugSwitch(std::uint32_t value) { debugSwitch.store(value, std::memory_order_relaxed); }

std::uint32_t DebugSwitch() { return debugSwitch.load(std::memory_order_relaxed); }

void DebugLog(std::string_view message)
{
    if (DebugSwitch() == 0)
        return;
    std::string line = LocalTimeText();
    line += " : ";
    line += message;
    line += '\n';
    platform::files::AppendText(LogFile, line); // a log line that cannot be written is lost
}

} // namespace korvane
