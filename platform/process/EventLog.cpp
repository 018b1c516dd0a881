/*
 * Keeps one process-wide log descriptor and writes each event as a single timestamped line.
 * OpenEventLog swaps the descriptor only after a new file opened, WriteEventLog falls back to
 * standard error while none is open, and EscapeControlCharacters turns control bytes into "\xNN"
 * so an event cannot break or forge lines.
 */
#include "process/EventLog.h"

#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace platform::process {

namespace {
// Plain global with no lock: written only by OpenEventLog, read by every writer.
int logFd = -1;
} // namespace

std::string EscapeControlCharacters(std::string_view text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes from 0x80 up pass unchanged, so UTF-8 text stays readable; "a\nb" becomes
        // "a\x0ab".
        if (byte < 0x20 || byte == 0x7f) {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02x", byte);
            escaped += code;
        } else {
            escaped += c;
        }
    }
    return escaped;
}

void OpenEventLog(const std::filesystem::path& file)
{
    std::error_code ignored;
    std::filesystem::create_directories(file.parent_path(), ignored);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
    // A failed open keeps the previous descriptor in use.
    if (fd >= 0) {
        if (logFd >= 0)
            ::close(logFd);
        logFd = fd;
    }
}

int EventLogDescriptor() { return logFd; }

void WriteEventLog(std::string_view tag, std::string_view message)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char stamp[32] = {};
    // When local time cannot be had the stamp stays empty and the line starts with a space.
    if (localtime_r(&now, &local))
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    // One write per line: O_APPEND keeps lines whole between a service and its children.
    const std::string line = std::string(stamp) + " " + std::string(tag) + ": " + EscapeControlCharacters(message) + "\n";
    (void)!::write(logFd >= 0 ? logFd : STDERR_FILENO, line.data(), line.size());
}

} // namespace platform::process
