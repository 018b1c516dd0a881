#include "log/ServerLog.h"

#include "prefix/Prefix.h"

#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>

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
    static std::mutex guard;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char stamp[32] = {};
    if (localtime_r(&now, &local))
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::lock_guard lock(guard);
    const auto folder = platform::prefix::PrefixFolder() / "log";
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    std::ofstream(folder / "kvserver.log", std::ios::app) << stamp << " " << EscapeControlCharacters(message) << "\n";
}


std::string CommaList(const std::vector<std::string>& items)
{
    std::string text;
    for (const std::string& item : items)
        text += (text.empty() ? "" : ",") + item;
    return text;
}

} // namespace kvserver
