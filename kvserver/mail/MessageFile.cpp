#include "mail/MessageFile.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <sys/random.h>
#include <unistd.h>

namespace kvserver {

std::string MessageFileText(const std::string& sender, const std::vector<std::string>& recipients, const std::string& wireData)
{
    std::string text = "MAIL FROM:<" + sender + ">\r\n";
    for (const std::string& recipient : recipients)
        text += "RCPT TO:<" + recipient + ">\r\n";
    return text + "DATA\r\n" + wireData;
}

std::optional<MessageFile> ParseMessageFile(const std::string& text)
{
    MessageFile message;
    bool sawSender = false;
    std::size_t at = 0;
    for (;;) {
        const std::size_t end = text.find("\r\n", at);
        if (end == std::string::npos)
            return std::nullopt;
        const std::string line = text.substr(at, end - at);
        at = end + 2;
        if (line == "DATA")
            break;
        if (line.starts_with("MAIL FROM:<") && line.ends_with(">") && !sawSender) {
            message.sender = line.substr(11, line.size() - 12);
            sawSender = true;
        }
        else if (sawSender && line.starts_with("RCPT TO:<") && line.ends_with(">"))
            message.recipients.push_back(line.substr(9, line.size() - 10));
        else
            return std::nullopt;
    }
    if (message.recipients.empty())
        return std::nullopt;
    message.wireData = text.substr(at);
    return message;
}

std::string NewMailId()
{
    static std::atomic<unsigned> counter{0};
    std::uint32_t random = 0;
    if (::getrandom(&random, sizeof random, 0) != sizeof random)
        random = static_cast<std::uint32_t>(::getpid());
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    char id[40];
    std::snprintf(id, sizeof id, "%010llx%08x%04x", static_cast<unsigned long long>(seconds), random, counter++ & 0xffff);
    return id;
}


bool WriteMessageFile(int fd, const std::string& text)
{
    std::size_t at = 0;
    while (at < text.size()) {
        const ssize_t written = ::write(fd, text.data() + at, text.size() - at);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        at += static_cast<std::size_t>(written);
    }
    return ::fsync(fd) == 0;
}

} // namespace kvserver
