#include "log/ServerLog.h"

#include "prefix/Prefix.h"

#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <unistd.h>

namespace kvserver {

std::string EscapeControlCharacters(std::string_view text)
{
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\r')
            escaped += "\\r";
        else if (c == '\n')
            escaped += "\\n";
        else if (byte < 0x20 || byte == 0x7f)
            escaped += {'\\', 'x', Hex[byte >> 4], Hex[byte & 0xf]};
        else
            escaped += c;
    }
    return escaped;
}

void ServerLog(std::string_view message)
{
    using Clock = std::chrono::steady_clock;
    // Kept open between lines (a message makes several); opened again when the prefix changes,
    // and at least once a second, so that a log moved away or removed is started anew.
    static std::mutex guard;
    static int descriptor = -1;
    static std::filesystem::path openPath;
    static Clock::time_point openedAt;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char stamp[32] = {};
    if (localtime_r(&now, &local))
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    const std::string line = std::string(stamp) + " " + EscapeControlCharacters(message) + "\n";
    std::lock_guard lock(guard);
    const auto folder = platform::prefix::PrefixFolder() / "log";
    const auto path = folder / "kvserver.log";
    if (descriptor < 0 || path != openPath || Clock::now() - openedAt > std::chrono::seconds(1)) {
        if (descriptor >= 0)
            ::close(descriptor);
        std::error_code ignored;
        std::filesystem::create_directories(folder, ignored);
        descriptor = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        openPath = path;
        openedAt = Clock::now();
    }
    // One write of the whole line: lines of other writers never come into its middle.
    if (descriptor >= 0)
        (void)!::write(descriptor, line.data(), line.size());
}

std::string CommaList(const std::vector<std::string>& items)
{
    std::string text;
    for (const std::string& item : items)
        text += (text.empty() ? "" : ",") + item;
    return text;
}

} // namespace kvserver
