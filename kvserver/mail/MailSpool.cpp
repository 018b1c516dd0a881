#include "mail/MailSpool.h"

#include "log/ServerLog.h"
#include "mail/CurrentSettings.h"
#include "domain/salvage/SmtpClient.h"
#include "mail/MessageFile.h"
#include "net/Network.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace kvserver {

namespace {

using Clock = std::chrono::steady_clock;
using korvane::FirstLine;
using korvane::IsPermanent;
using korvane::IsPositive;
using Refusals = std::vector<std::pair<std::string, std::string>>; // recipient, reason

constexpr const char* SpoolExtension = ".msg";
constexpr const char* PartExtension = ".part";
constexpr std::chrono::milliseconds LongestPause = std::chrono::hours(1);
constexpr std::uint16_t SmtpPort = 25;
// Fresh messages wait for the relay in memory up to this much, so that it need not read them back.
constexpr std::size_t HeldBytesLimit = 64 * 1024 * 1024;

void SyncFolder(const std::filesystem::path& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

// What one attempt made of each recipient of a message.
struct MailSpool::Attempt {
    std::vector<std::string> delivered;
    Refusals temporary;
    Refusals permanent;

    void AllFailed(const std::vector<std::string>& recipients, const std::string& reason, bool isPermanent)
    {
        for (const std::string& recipient : recipients)
            (isPermanent ? permanent : temporary).emplace_back(recipient, reason);
    }
};

MailSpool::MailSpool(std::filesystem::path folder, RelaySettings settings) : folder_(std::move(folder)), settings_(std::move(settings)) {}

MailSpool::~MailSpool() { Stop(); }

bool MailSpool::Start()
{
    std::error_code error;
    std::filesystem::create_directories(folder_, error);
    if (::chmod(folder_.c_str(), 0700) != 0)
        return false;
    std::vector<std::string> waiting;
    for (const auto& entry : std::filesystem::directory_iterator(folder_, error)) {
        // A writer killed before its rename left a ".part": the client never heard 250 for it.
        if (entry.path().extension() == PartExtension) {
            ServerLog("spool: removed " + entry.path().filename().string() + ", left half-written by a stopped service");
            std::filesystem::remove(entry.path(), error);
        } else if (entry.path().extension() == SpoolExtension) {
            waiting.push_back(entry.path().stem().string());
        }
    }
    std::sort(waiting.begin(), waiting.end());
    {
        std::lock_guard lock(guard_);
        stopping_ = false;
        ready_.assign(waiting.begin(), waiting.end());
        retries_.clear();
    }
    for (std::size_t i = 0; i < std::max<std::size_t>(settings_.connections, 1); ++i)
        relays_.emplace_back([this] { Relay(); });
    return true;
}

void MailSpool::Stop()
{
    {
        std::lock_guard lock(guard_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& relay : relays_)
        relay.join();
    relays_.clear();
}

std::optional<std::string> MailSpool::Keep(const GoodMail& mail)
{
    const std::string id = mail.id.empty() ? NewMailId() : mail.id;
    const auto part = folder_ / (id + PartExtension);
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return std::nullopt;
    // Each writer flushes its own file, side by side with the others (the journal joins them);
    // the renames then share one flush of the folder.
    if (!WriteMessageFile(fd, MessageFileText(mail.sender, mail.recipients, mail.wireData))) {
        ::close(fd);
        ::unlink(part.c_str());
        return std::nullopt;
    }
    if (!Commit(fd, id))
        return std::nullopt;
    {
        std::lock_guard lock(guard_);
        ready_.push_back(id);
        if (heldBytes_ + mail.wireData.size() <= HeldBytesLimit) {
            GoodMail held = mail;
            held.id = id;
            heldBytes_ += held.wireData.size();
            held_.emplace(id, std::move(held));
        }
    }
    wake_.notify_one();
    return id;
}

// Whoever finds no flush under way flushes every file written so far, renames each into place
// and flushes the folder once; the others wait for the flush that covers their file.
bool MailSpool::Commit(int descriptor, const std::string& id)
{
    std::unique_lock lock(commitGuard_);
    const std::uint64_t ticket = ++lastTicket_;
    pending_.push_back(Pending{ticket, descriptor, id, false});
    while (committedTicket_ < ticket) {
        if (flushing_) {
            committed_.wait(lock);
            continue;
        }
        flushing_ = true;
        std::vector<Pending> batch;
        batch.swap(pending_);
        lock.unlock();
        FlushBatch(batch);
        lock.lock();
        for (const Pending& flushed : batch)
            results_[flushed.ticket] = flushed.kept;
        committedTicket_ = batch.back().ticket;
        flushing_ = false;
        committed_.notify_all();
    }
    const bool kept = results_[ticket];
    results_.erase(ticket);
    return kept;
}

void MailSpool::FlushBatch(std::vector<Pending>& batch)
{
    for (Pending& file : batch) {
        const auto part = folder_ / (file.id + PartExtension);
        ::close(file.descriptor);
        file.kept = ::rename(part.c_str(), (folder_ / (file.id + SpoolExtension)).c_str()) == 0;
        if (!file.kept)
            ::unlink(part.c_str());
    }
    SyncFolder(folder_);
}

void MailSpool::Later(const std::string& id)
{
    std::lock_guard lock(guard_);
    const auto retry = retries_.find(id);
    const auto pause = retry == retries_.end() ? settings_.firstPause : std::min(retry->second.second * 2, LongestPause);
    retries_[id] = {Clock::now() + pause, pause};
}

void MailSpool::Relay()
{
    korvane::SmtpClient link;
    auto lastUse = Clock::now();
    std::unique_lock lock(guard_);
    while (!stopping_) {
        // Retries that are due join the queue.
        auto next = Clock::now() + std::chrono::hours(1);
        for (const auto& [id, retry] : retries_) {
            if (retry.first == Clock::time_point::max())
                continue;
            if (retry.first <= Clock::now()) {
                ready_.push_back(id);
                retries_[id].first = Clock::time_point::max(); // queued; the pause is kept
            } else {
                next = std::min(next, retry.first);
            }
        }
        if (ready_.empty()) {
            if (link.IsOpen() && Clock::now() - lastUse >= settings_.keepIdle) {
                lock.unlock();
                link.Quit();
                lock.lock();
                continue;
            }
            if (link.IsOpen())
                next = std::min(next, lastUse + settings_.keepIdle);
            wake_.wait_until(lock, next);
            continue;
        }
        const std::string id = ready_.front();
        ready_.pop_front();
        lock.unlock();
        Process(id, link);
        lastUse = Clock::now();
        lock.lock();
    }
    lock.unlock();
    link.Quit();
}

// The message as Keep had it, while it waits for its first attempt; else read from its file.
std::optional<GoodMail> MailSpool::Load(const std::string& id)
{
    {
        std::lock_guard lock(guard_);
        if (const auto held = held_.find(id); held != held_.end()) {
            GoodMail mail = std::move(held->second);
            held_.erase(held);
            heldBytes_ -= mail.wireData.size();
            return mail;
        }
    }
    const auto path = folder_ / (id + SpoolExtension);
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::lock_guard lock(guard_);
        retries_.erase(id); // taken out of the spool by hand
        return std::nullopt;
    }
    const auto file = ParseMessageFile(std::string((std::istreambuf_iterator<char>(in)), {}));
    in.close();
    if (!file) {
        ServerLog("mail " + id + ": spool file damaged, left in place");
        std::lock_guard lock(guard_);
        retries_[id] = {Clock::now() + LongestPause, LongestPause};
        return std::nullopt;
    }
    return GoodMail{file->sender, file->recipients, file->wireData, id};
}

void MailSpool::Process(const std::string& id, korvane::SmtpClient& link)
{
    const auto path = folder_ / (id + SpoolExtension);
    const auto loaded = Load(id);
    if (!loaded)
        return;
    const GoodMail& mail = *loaded;
    Attempt attempt;
    Send(mail, link, attempt);

    struct stat status {};
    const bool aged = !attempt.temporary.empty() && ::stat(path.c_str(), &status) == 0 &&
                      std::chrono::system_clock::now() - std::chrono::system_clock::from_time_t(status.st_mtime) > settings_.retryTime;
    if (aged) {
        for (auto& [recipient, reason] : attempt.temporary)
            attempt.permanent.emplace_back(recipient, "no delivery within the retry time: " + reason);
        attempt.temporary.clear();
    }
    if (!attempt.delivered.empty())
        ServerLog("mail " + id + ": delivered to the mail server for " + CommaList(attempt.delivered));
    if (!attempt.permanent.empty()) {
        for (const auto& [recipient, reason] : attempt.permanent)
            ServerLog("mail " + id + ": " + recipient + " undeliverable: " + reason);
        Bounce(mail, attempt.permanent);
    }
    if (attempt.temporary.empty()) {
        // Gone without a flush of the folder: a removal lost to a power cut sends the message
        // again, which is better than the other way round.
        ::unlink(path.c_str());
        std::lock_guard lock(guard_);
        retries_.erase(id);
        return;
    }
    std::vector<std::string> left;
    for (const auto& [recipient, reason] : attempt.temporary)
        left.push_back(recipient);
    if (left.size() != mail.recipients.size()) {
        // Only the recipients still to be served stay, with the file's first time, which the
        // retry time counts from.
        const auto part = folder_ / (id + PartExtension);
        const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        const timespec times[2] = {status.st_atim, status.st_mtim};
        const bool rewritten = fd >= 0 && WriteMessageFile(fd, MessageFileText(mail.sender, left, mail.wireData)) &&
                               ::futimens(fd, times) == 0;
        if (fd >= 0)
            ::close(fd);
        if (!rewritten || ::rename(part.c_str(), path.c_str()) != 0) {
            ::unlink(part.c_str());
            ServerLog("mail " + id + ": cannot rewrite the spool file; its delivered recipients may get it again");
        } else {
            SyncFolder(folder_);
        }
    }
    Later(id);
    std::lock_guard lock(guard_);
    ServerLog("mail " + id + ": " + CommaList(left) + ": " + attempt.temporary.front().second + "; tried again in " +
              std::to_string(retries_[id].second.count() / 1000) + " s");
}

bool MailSpool::OpenLink(korvane::SmtpClient& link, std::string& reason, bool& permanent)
{
    permanent = false;
    const auto current = CurrentSettings(); // held: a newer read may replace the cached one meanwhile
    const korvane::Settings& settings = *current;
    in_addr address{};
    if (settings.mailServerHost.empty() || platform::net::ResolveIPv4(settings.mailServerHost, address) != platform::err::Success) {
        reason = "MailServerName \"" + settings.mailServerHost + "\" does not resolve";
        return false;
    }
    const std::uint16_t port = platform::net::MappedPort(SmtpPort);
    if (address.s_addr == settings_.ownAddress.s_addr && port == settings_.ownPort) {
        reason = "MailServerName names this gateway itself: relaying there would loop, refused";
        return false;
    }
    const std::string greeting = link.Open(address, port, std::chrono::seconds(30));
    if (!link.IsOpen()) {
        reason = "the mail server cannot be reached";
        return false;
    }
    auto failed = [&](const std::string& step, const std::string& reply) {
        reason = "the mail server answered " + step + " with " + FirstLine(reply);
        permanent = IsPermanent(reply);
        link.Quit();
        return false;
    };
    if (!IsPositive(greeting))
        return failed("the greeting", greeting);
    if (const std::string reply = link.Hello(settings_.hostName); !IsPositive(reply))
        return failed("EHLO", reply);
    if (!settings.mailUserName.empty() && !link.SignIn(settings.mailUserName, settings.mailPassword).starts_with("235")) {
        // A refused sign-in is the gateway's configuration, not the message's fault: kept.
        reason = "the mail server refused the user name and password";
        link.Quit();
        return false;
    }
    return true;
}

namespace {

// One reply, whole; "" when none came.
std::string Ask(korvane::SmtpClient& link, const std::string& line)
{
    auto replies = link.SayPipelined(line, 1);
    return replies.empty() ? std::string() : std::move(replies.front());
}

// The replies to MAIL, each RCPT and DATA, in one write to a server that pipelines, else one by
// one up to the first that makes the rest pointless. Missing replies are empty.
std::vector<std::string> Envelope(korvane::SmtpClient& link, const GoodMail& mail)
{
    const std::size_t count = mail.recipients.size() + 2;
    std::vector<std::string> replies;
    if (link.Pipelining()) {
        std::string lines = "MAIL FROM:<" + mail.sender + ">\r\n";
        for (const std::string& recipient : mail.recipients)
            lines += "RCPT TO:<" + recipient + ">\r\n";
        replies = link.SayPipelined(lines + "DATA\r\n", count);
    } else {
        replies.push_back(Ask(link, "MAIL FROM:<" + mail.sender + ">\r\n"));
        bool anyAccepted = false;
        for (std::size_t i = 0; IsPositive(replies.front()) && i < mail.recipients.size() && !replies.back().empty(); ++i) {
            replies.push_back(Ask(link, "RCPT TO:<" + mail.recipients[i] + ">\r\n"));
            anyAccepted = anyAccepted || IsPositive(replies.back());
        }
        if (anyAccepted && !replies.back().empty())
            replies.push_back(Ask(link, "DATA\r\n"));
    }
    replies.resize(count);
    return replies;
}

} // namespace

void MailSpool::Send(const GoodMail& mail, korvane::SmtpClient& link, Attempt& attempt)
{
    std::string reason;
    bool permanent = false;
    const bool reused = link.IsOpen();
    if (!reused && !OpenLink(link, reason, permanent))
        return attempt.AllFailed(mail.recipients, reason, permanent);
    std::vector<std::string> replies = Envelope(link, mail);
    if (replies.front().empty() && reused) {
        // The server closed a connection kept from an earlier message: once more on a new one.
        link.Close();
        if (!OpenLink(link, reason, permanent))
            return attempt.AllFailed(mail.recipients, reason, permanent);
        replies = Envelope(link, mail);
    }
    // After a failed step the connection is reset for the next message, or closed when that fails.
    auto failed = [&](const std::vector<std::string>& recipients, const std::string& step, const std::string& answer) {
        attempt.AllFailed(recipients, "the mail server answered " + step + " with " + (answer.empty() ? "nothing" : FirstLine(answer)),
                          IsPermanent(answer));
        if (!link.IsOpen() || answer.empty() || !IsPositive(Ask(link, "RSET\r\n")))
            link.Quit();
    };
    const std::string& dataReply = replies.back();
    if (dataReply.starts_with("354") && !IsPositive(replies.front())) {
        // A server that takes DATA after refusing MAIL: the message cannot follow, the connection
        // is given up.
        link.Close();
        return attempt.AllFailed(mail.recipients, "the mail server answered MAIL with " + FirstLine(replies.front()), false);
    }
    if (!IsPositive(replies.front()))
        return failed(mail.recipients, "MAIL", replies.front());
    std::vector<std::string> accepted;
    for (std::size_t i = 0; i < mail.recipients.size(); ++i) {
        const std::string& recipient = mail.recipients[i];
        const std::string& reply = replies[i + 1];
        if (IsPositive(reply)) {
            accepted.push_back(recipient);
        } else if (reply.empty()) {
            // The connection broke: those taken so far and those not asked yet wait alike.
            accepted.insert(accepted.end(), mail.recipients.begin() + static_cast<std::ptrdiff_t>(i), mail.recipients.end());
            return failed(accepted, "RCPT TO:<" + recipient + ">", reply);
        } else {
            attempt.AllFailed({recipient}, "the mail server answered RCPT TO:<" + recipient + "> with " + FirstLine(reply),
                              IsPermanent(reply));
        }
    }
    if (accepted.empty()) {
        if (dataReply.starts_with("354")) {
            // DATA taken though no recipient was: nothing may follow but the message, so the
            // connection is given up rather than an empty message sent.
            link.Close();
            return;
        }
        if (!IsPositive(Ask(link, "RSET\r\n")))
            link.Quit();
        return;
    }
    if (!dataReply.starts_with("354"))
        return failed(accepted, "DATA", dataReply);
    const std::string reply = Ask(link, mail.wireData + ".\r\n");
    if (!IsPositive(reply))
        return failed(accepted, "the message", reply);
    attempt.delivered = accepted;
}

void MailSpool::Bounce(const GoodMail& mail, const Refusals& refused)
{
    if (mail.sender.empty())
        return; // never a bounce for a bounce
    GoodMail bounce;
    bounce.recipients = {mail.sender};
    std::string lines;
    for (const auto& [recipient, reason] : refused)
        lines += "  " + recipient + ": " + reason + "\r\n";
    bounce.wireData = "From: Mail Delivery System <MAILER-DAEMON@" + settings_.hostName + ">\r\nTo: <" + mail.sender +
                      ">\r\nSubject: Undelivered Mail Returned to Sender\r\n\r\nYour message could not be delivered to:\r\n" + lines;
    if (const auto id = Keep(bounce))
        ServerLog("mail " + mail.id + ": bounced to <" + mail.sender + "> as mail " + *id);
    else
        ServerLog("mail " + mail.id + ": cannot spool a bounce to <" + mail.sender + ">");
}

} // namespace kvserver
