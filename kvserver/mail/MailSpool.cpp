#include "mail/MailSpool.h"

#include "log/ServerLog.h"
#include "domain/config/Settings.h"
#include "net/LineSession.h"
#include "net/Network.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <openssl/evp.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kvserver {

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* SpoolExtension = ".msg";
constexpr std::chrono::milliseconds LongestPause = std::chrono::hours(1);
constexpr std::uint16_t SmtpPort = 25;

std::string NewSpoolId()
{
    static std::atomic<unsigned> counter{0};
    std::uint64_t random = 0;
    if (::getrandom(&random, sizeof random, 0) != sizeof random)
        random = static_cast<std::uint64_t>(::getpid());
    char id[48];
    const auto now = std::chrono::system_clock::now().time_since_epoch().count();
    std::snprintf(id, sizeof id, "%016llx%08llx%04x", static_cast<unsigned long long>(now),
                  static_cast<unsigned long long>(random & 0xffffffff), counter++ & 0xffff);
    return id;
}

std::string Base64(const std::string& text)
{
    std::string encoded(4 * ((text.size() + 2) / 3) + 1, '\0');
    const int length = ::EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                         reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    encoded.resize(static_cast<std::size_t>(length));
    return encoded;
}

std::string FileText(const GoodMail& mail)
{
    std::string text = "MAIL FROM:<" + mail.sender + ">\r\n";
    for (const std::string& recipient : mail.recipients)
        text += "RCPT TO:<" + recipient + ">\r\n";
    return text + "DATA\r\n" + mail.wireData;
}

std::optional<GoodMail> ParseFile(const std::string& text)
{
    GoodMail mail;
    std::size_t at = 0;
    for (;;) {
        const std::size_t end = text.find("\r\n", at);
        if (end == std::string::npos)
            return std::nullopt;
        const std::string line = text.substr(at, end - at);
        at = end + 2;
        if (line == "DATA")
            break;
        if (line.starts_with("MAIL FROM:<") && line.ends_with(">"))
            mail.sender = line.substr(11, line.size() - 12);
        else if (line.starts_with("RCPT TO:<") && line.ends_with(">"))
            mail.recipients.push_back(line.substr(9, line.size() - 10));
        else
            return std::nullopt;
    }
    mail.wireData = text.substr(at);
    return mail;
}

bool WriteFlushed(const std::filesystem::path& path, const std::string& text)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    std::size_t at = 0;
    bool ok = true;
    while (ok && at < text.size()) {
        const ssize_t written = ::write(fd, text.data() + at, text.size() - at);
        ok = written > 0 || (written < 0 && errno == EINTR);
        if (written > 0)
            at += static_cast<std::size_t>(written);
    }
    ok = ok && ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

void SyncFolder(const std::filesystem::path& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

char Kind(const std::string& reply) { return reply.empty() ? '4' : reply[0]; }

} // namespace

MailSpool::MailSpool(std::filesystem::path folder, RelaySettings settings) : folder_(std::move(folder)), settings_(std::move(settings)) {}

MailSpool::~MailSpool() { Stop(); }

bool MailSpool::Start()
{
    std::error_code error;
    std::filesystem::create_directories(folder_, error);
    if (::chmod(folder_.c_str(), 0700) != 0)
        return false;
    // A writer killed before its rename left a ".part": the client never heard 250 for it.
    for (const auto& entry : std::filesystem::directory_iterator(folder_, error))
        if (entry.path().extension() == ".part")
            std::filesystem::remove(entry.path(), error);
    {
        std::lock_guard lock(guard_);
        stopping_ = false;
    }
    relay_ = std::thread([this] { Relay(); });
    return true;
}

void MailSpool::Stop()
{
    {
        std::lock_guard lock(guard_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (relay_.joinable())
        relay_.join();
}

std::optional<std::string> MailSpool::Keep(const GoodMail& mail)
{
    const std::string id = NewSpoolId();
    const auto part = folder_ / (id + ".part");
    if (!WriteFlushed(part, FileText(mail))) {
        ::unlink(part.c_str());
        return std::nullopt;
    }
    if (::rename(part.c_str(), (folder_ / (id + SpoolExtension)).c_str()) != 0) {
        ::unlink(part.c_str());
        return std::nullopt;
    }
    SyncFolder(folder_);
    wake_.notify_all();
    return id;
}

void MailSpool::Relay()
{
    std::unique_lock lock(guard_);
    while (!stopping_) {
        lock.unlock();
        std::vector<std::filesystem::path> files;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder_, error))
            if (entry.path().extension() == SpoolExtension)
                files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        for (const auto& path : files) {
            const std::string id = path.stem().string();
            const auto retry = retries_.find(id);
            if (retry != retries_.end() && Clock::now() < retry->second.first)
                continue;
            std::ifstream in(path, std::ios::binary);
            const auto mail = ParseFile(std::string((std::istreambuf_iterator<char>(in)), {}));
            if (!mail) {
                ServerLog("spool " + id + ": damaged, left in place");
                retries_[id] = {Clock::now() + LongestPause, LongestPause};
                continue;
            }
            std::string reason;
            Outcome outcome = Send(*mail, reason);
            const auto age = std::filesystem::file_time_type::clock::now() - std::filesystem::last_write_time(path, error);
            if (outcome == Outcome::Temporary && age > settings_.retryTime) {
                outcome = Outcome::Permanent;
                reason = "no delivery within the retry time: " + reason;
            }
            if (outcome == Outcome::Temporary) {
                const auto pause = retry == retries_.end() ? settings_.firstPause : std::min(retry->second.second * 2, LongestPause);
                retries_[id] = {Clock::now() + pause, pause};
                ServerLog("spool " + id + ": " + reason + "; tried again in " + std::to_string(pause.count() / 1000) + " s");
                continue;
            }
            if (outcome == Outcome::Permanent) {
                ServerLog("spool " + id + ": undeliverable: " + reason);
                Bounce(*mail, reason);
            } else {
                ServerLog("spool " + id + ": delivered to the mail server");
            }
            retries_.erase(id);
            std::filesystem::remove(path, error);
            SyncFolder(folder_);
        }
        lock.lock();
        if (stopping_)
            break;
        wake_.wait_for(lock, std::chrono::milliseconds(200));
    }
}

MailSpool::Outcome MailSpool::Send(const GoodMail& mail, std::string& reason)
{
    korvane::Settings settings;
    korvane::ReloadSettings(settings);
    in_addr address{};
    if (settings.mailServerHost.empty() || platform::net::ResolveIPv4(settings.mailServerHost, address) != platform::err::Success) {
        reason = "MailServerName \"" + settings.mailServerHost + "\" does not resolve";
        return Outcome::Temporary;
    }
    const std::uint16_t port = platform::net::MappedPort(SmtpPort);
    if (address.s_addr == settings_.ownAddress.s_addr && port == settings_.ownPort) {
        reason = "MailServerName names this gateway itself: relaying there would loop, refused";
        return Outcome::Temporary;
    }
    using platform::net::Exchange;
    platform::net::Socket socket;
    if (platform::net::Socket::CreateTcp(socket) != platform::err::Success ||
        socket.ConnectToPort(address, port, std::chrono::seconds(30)) != platform::err::Success) {
        reason = "the mail server cannot be reached";
        return Outcome::Temporary;
    }
    auto failed = [&](const std::string& step, const std::string& reply) {
        reason = "the mail server answered " + step + " with " + reply.substr(0, reply.find('\r'));
        Exchange(socket, "QUIT\r\n", 5);
        return Kind(reply) == '5' ? Outcome::Permanent : Outcome::Temporary;
    };
    std::string greeting;
    platform::net::ReadReply(socket, greeting, platform::net::ReplySeconds);
    if (Kind(greeting) != '2')
        return failed("the greeting", greeting);
    if (const std::string reply = Exchange(socket, "HELO " + settings_.hostName + "\r\n"); Kind(reply) != '2')
        return failed("HELO", reply);
    if (!settings.mailUserName.empty()) {
        Exchange(socket, "AUTH LOGIN\r\n");
        Exchange(socket, Base64(settings.mailUserName) + "\r\n");
        if (const std::string reply = Exchange(socket, Base64(settings.mailPassword) + "\r\n"); !reply.starts_with("235")) {
            // A refused sign-in is the gateway's configuration, not the message's fault: kept.
            reason = "the mail server refused the user name and password";
            Exchange(socket, "QUIT\r\n", 5);
            return Outcome::Temporary;
        }
    }
    if (const std::string reply = Exchange(socket, "MAIL FROM:<" + mail.sender + ">\r\n"); Kind(reply) != '2')
        return failed("MAIL", reply);
    for (const std::string& recipient : mail.recipients) {
        if (const std::string reply = Exchange(socket, "RCPT TO:<" + recipient + ">\r\n"); Kind(reply) != '2')
            return failed("RCPT TO:<" + recipient + ">", reply);
    }
    if (const std::string reply = Exchange(socket, "DATA\r\n"); !reply.starts_with("354"))
        return failed("DATA", reply);
    socket.SendAll(mail.wireData);
    if (const std::string reply = Exchange(socket, ".\r\n"); Kind(reply) != '2')
        return failed("the message", reply);
    Exchange(socket, "QUIT\r\n", 5);
    return Outcome::Delivered;
}

void MailSpool::Bounce(const GoodMail& mail, const std::string& reason)
{
    if (mail.sender.empty())
        return; // never a bounce for a bounce
    GoodMail bounce;
    bounce.recipients = {mail.sender};
    std::string to;
    for (const std::string& recipient : mail.recipients)
        to += "  " + recipient + "\r\n";
    bounce.wireData = "From: Mail Delivery System <MAILER-DAEMON@" + settings_.hostName + ">\r\nTo: <" + mail.sender +
                      ">\r\nSubject: Undelivered Mail Returned to Sender\r\n\r\nYour message could not be delivered to:\r\n" + to +
                      "\r\nReason: " + reason + "\r\n";
    if (!Keep(bounce))
        ServerLog("cannot spool a bounce to <" + mail.sender + ">");
}

} // namespace kvserver
