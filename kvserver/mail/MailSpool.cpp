#include "mail/MailSpool.h"

#include "log/ServerLog.h"
#include "mail/CurrentSettings.h"
#include "domain/salvage/SmtpClient.h"
#include "files/HeldFolder.h"
#include "mail/MessageFile.h"
#include "net/Network.h"
#include "system/System.h"

#include <algorithm>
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
using platform::system::Descriptor;

constexpr const char* BatchExtension = ".batch";
constexpr const char* SideExtension = ".done";
constexpr const char* OneMessageExtension = ".msg"; // a spool of an earlier version: one message per file
constexpr const char* PartExtension = ".part";
constexpr std::chrono::milliseconds LongestPause = std::chrono::hours(1);
constexpr std::uint16_t SmtpPort = 25;
// Fresh messages wait for the relay in memory up to this much, so that it need not read them back.
constexpr std::size_t HeldBytesLimit = 64 * 1024 * 1024;

std::filesystem::path SideFileOf(std::filesystem::path file) { return file.replace_extension(SideExtension); }

// What a side file says: ids all done, and recipients served of messages still waiting for others.
struct DoneMarks {
    std::set<std::string> ids;
    std::map<std::string, std::set<std::string>> served;
    bool cutShort = false;
};

DoneMarks ReadSideFile(const std::filesystem::path& side)
{
    DoneMarks marks;
    std::ifstream in(side, std::ios::binary);
    std::string line;
    // A line cut short by a kill has no end: it marks nothing, so its message goes again.
    while (std::getline(in, line)) {
        if (in.eof()) {
            marks.cutShort = !line.empty();
            break;
        }
        const std::size_t space = line.find(' ');
        if (space == std::string::npos)
            marks.ids.insert(line);
        else
            marks.served[line.substr(0, space)].insert(line.substr(space + 1));
    }
    return marks;
}

// Appended without a flush: a line lost to a power cut only sends a message again.
bool AppendToSideFile(const std::filesystem::path& path, const std::string& lines)
{
    const Descriptor side(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    return side.IsOpen() && platform::system::WriteAll(side.Get(), lines).Ok();
}

std::chrono::system_clock::time_point ModifiedAt(const std::filesystem::path& file)
{
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0)
        return std::chrono::system_clock::now();
    return std::chrono::system_clock::from_time_t(status.st_mtime);
}

} // namespace

SpoolFolder ReadSpoolFolder(const std::filesystem::path& folder)
{
    SpoolFolder found;
    std::vector<std::filesystem::path> files;
    std::set<std::filesystem::path> sides;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const auto extension = entry.path().extension();
        if (extension == PartExtension)
            found.halfWritten.push_back(entry.path());
        else if (extension == BatchExtension || extension == OneMessageExtension)
            files.push_back(entry.path());
        else if (extension == SideExtension)
            sides.insert(entry.path());
    }
    std::sort(files.begin(), files.end());
    std::set<std::string> seen;
    for (const auto& file : files) {
        const auto side = SideFileOf(file);
        sides.erase(side);
        const DoneMarks marks = ReadSideFile(side);
        BatchIndex index;
        if (file.extension() == OneMessageExtension) {
            index.records.push_back(BatchRecord{file.stem().string(), 0, std::filesystem::file_size(file, error)});
            index.whole = !error;
        } else {
            index = ReadBatchIndex(file);
        }
        const auto since = ModifiedAt(file);
        std::size_t waiting = 0;
        for (const BatchRecord& record : index.records) {
            if (marks.ids.count(record.id) || !seen.insert(record.id).second)
                continue;
            const auto served = marks.served.find(record.id);
            found.waiting.push_back(SpooledMessage{record.id, file, record.offset, record.length,
                                                   served == marks.served.end() ? std::set<std::string>() : served->second, since});
            ++waiting;
        }
        if (marks.cutShort && waiting > 0)
            found.cutShort.push_back(side);
        if (!index.whole)
            found.damaged.push_back(file);
        else if (waiting == 0)
            found.finished.push_back(file);
    }
    for (const auto& side : sides)
        found.finished.push_back(side);
    return found;
}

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

MailSpool::MailSpool(std::filesystem::path folder, RelaySettings settings)
    : folder_(std::move(folder)), settings_(std::move(settings)), messages_(HeldBytesLimit)
{
}

MailSpool::~MailSpool() { Stop(); }

bool MailSpool::Start()
{
    // Made root's only, from the prefix down and without following a link, before anything in it
    // is read, relayed or removed by its path.
    platform::files::HeldFolder held;
    if (platform::files::HeldFolder::MakeOwnFolder(folder_, 0700, held) != platform::err::Success)
        return false;
    std::error_code error;
    SpoolFolder found = ReadSpoolFolder(folder_);
    for (const auto& part : found.halfWritten) {
        ServerLog("spool: removed " + part.filename().string() + ", left half-written by a stopped service");
        std::filesystem::remove(part, error);
    }
    for (const auto& file : found.finished) {
        std::filesystem::remove(file, error);
        std::filesystem::remove(SideFileOf(file), error);
    }
    // Ended, so that the next mark starts a line of its own.
    for (const auto& side : found.cutShort)
        AppendToSideFile(side, "\n");
    std::map<std::filesystem::path, std::shared_ptr<SpoolBatch>> batches;
    for (const auto& file : found.damaged) {
        ServerLog("spool: " + file.filename().string() + " ends amid a message; its whole messages are sent, the file is left in place");
        batches[file] = std::make_shared<SpoolBatch>(SpoolBatch{file, 0, true}); // what follows the damage is kept for a look by hand
    }
    for (const SpooledMessage& message : found.waiting) {
        auto& batch = batches[message.file];
        if (!batch)
            batch = std::make_shared<SpoolBatch>(SpoolBatch{message.file, 0, false});
        ++batch->undone;
    }
    {
        std::lock_guard lock(guard_);
        stopping_ = false;
        messages_.Clear();
        const auto now = Clock::now();
        for (SpooledMessage& message : found.waiting) {
            auto batch = batches[message.file];
            messages_.Add(std::move(message), std::move(batch), nullptr, now);
        }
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
    {
        std::lock_guard lock(guard_);
        if (!IsMailId(id) || messages_.Has(id))
            return std::nullopt;
    }
    if (!Commit(mail, id))
        return std::nullopt;
    wake_.notify_one();
    return id;
}

// Whoever finds no flush under way writes every message waiting so far into one batch; the
// others wait for the flush that covers theirs, and all hear the same outcome.
bool MailSpool::Commit(const GoodMail& mail, const std::string& id)
{
    std::unique_lock lock(commitGuard_);
    const std::uint64_t ticket = ++lastTicket_;
    pending_.push_back(Pending{ticket, &mail, id});
    while (committedTicket_ < ticket) {
        if (flushing_) {
            committed_.wait(lock);
            continue;
        }
        flushing_ = true;
        std::vector<Pending> batch;
        batch.swap(pending_);
        lock.unlock();
        const bool kept = WriteBatch(batch);
        lock.lock();
        for (const Pending& flushed : batch)
            results_[flushed.ticket] = kept;
        committedTicket_ = batch.back().ticket;
        flushing_ = false;
        committed_.notify_all();
    }
    const bool kept = results_[ticket];
    results_.erase(ticket);
    return kept;
}

// Written under another name, flushed, renamed into place and the folder flushed: the batch is
// there whole or not at all. Only then are its messages handed to the relay.
bool MailSpool::WriteBatch(const std::vector<Pending>& batch)
{
    const std::string name = NewMailId();
    const std::string partName = name + PartExtension;
    const auto file = folder_ / (name + BatchExtension);
    const Descriptor folder = platform::system::OpenFolder(folder_);
    if (!folder.IsOpen()) {
        ServerLog("spool: cannot open the folder: " + platform::system::Status::FromErrno().Text());
        return false;
    }
    platform::system::NewFile part(folder.Get(), partName, 0600);
    if (!part.Created().Ok()) {
        ServerLog("spool: cannot make " + partName + ": " + part.Created().Text());
        return false;
    }
    const auto now = std::chrono::system_clock::now();
    std::vector<SpooledMessage> placed;
    std::uint64_t at = 0;
    platform::system::Status written;
    for (const Pending& one : batch) {
        const std::string text = MessageFileText(one.mail->sender, one.mail->recipients, one.mail->wireData);
        const std::string header = BatchRecordHeader(one.id, text.size());
        if (written.Ok())
            written = part.Write(header);
        if (written.Ok())
            written = part.Write(text);
        placed.push_back(SpooledMessage{one.id, file, at + header.size(), text.size(), {}, now});
        at += header.size() + text.size();
    }
    if (written.Ok())
        written = part.Place(file.filename().string());
    if (!part.IsPlaced()) {
        ServerLog("spool: cannot write " + std::to_string(batch.size()) + " message(s): " + written.Text());
        return false;
    }
    if (!written.Ok()) {
        // In place but maybe not for good: the clients are told to send again, so it must not go too.
        ServerLog("spool: cannot flush the folder for " + std::to_string(batch.size()) + " message(s)");
        ::unlink(file.c_str());
        return false;
    }
    const auto kept = std::make_shared<SpoolBatch>(SpoolBatch{file, batch.size(), false});
    const auto queued = Clock::now();
    std::lock_guard lock(guard_);
    for (std::size_t i = 0; i < batch.size(); ++i)
        messages_.Add(std::move(placed[i]), kept, batch[i].mail, queued);
    return true;
}

// Every recipient served: marked done, and the batch goes with its last message. The mark is
// written before the count drops, so that no mark comes after the batch has gone.
void MailSpool::Finished(const std::string& id)
{
    std::shared_ptr<SpoolBatch> batch;
    bool last = false;
    {
        std::lock_guard lock(guard_);
        batch = messages_.Remove(id);
        if (!batch)
            return;
        last = batch->undone == 1 && !batch->kept;
    }
    if (!last && !AppendToSideFile(SideFileOf(batch->file), id + "\n"))
        ServerLog("mail " + id + ": cannot mark it done in the spool; it may be sent again after a restart");
    {
        std::lock_guard lock(guard_);
        if (--batch->undone > 0 || batch->kept)
            return;
    }
    ::unlink(batch->file.c_str());
    ::unlink(SideFileOf(batch->file).c_str());
}

// Some recipients served while others wait for a retry: they are not sent it again.
void MailSpool::Served(const std::string& id, const std::vector<std::string>& recipients)
{
    std::filesystem::path file;
    {
        std::lock_guard lock(guard_);
        const SpoolEntry* entry = messages_.Find(id);
        if (!entry)
            return;
        messages_.AddServed(id, recipients);
        file = entry->batch->file;
    }
    std::string lines;
    for (const std::string& recipient : recipients)
        lines += id + " " + recipient + "\n";
    if (!AppendToSideFile(SideFileOf(file), lines))
        ServerLog("mail " + id + ": cannot mark " + CommaList(recipients) + " served in the spool; they may get it again after a restart");
}

void MailSpool::Relay()
{
    korvane::SmtpClient link;
    auto lastUse = Clock::now();
    std::unique_lock lock(guard_);
    while (!stopping_) {
        const auto now = Clock::now();
        if (const auto id = messages_.TakeDue(now)) {
            lock.unlock();
            Process(*id, link);
            lastUse = Clock::now();
            lock.lock();
            continue;
        }
        if (link.IsOpen() && now - lastUse >= settings_.keepIdle) {
            lock.unlock();
            link.Quit();
            lock.lock();
            continue;
        }
        auto next = std::min(messages_.NextDue().value_or(Clock::time_point::max()), now + std::chrono::hours(1));
        if (link.IsOpen())
            next = std::min(next, lastUse + settings_.keepIdle);
        wake_.wait_until(lock, next);
    }
    lock.unlock();
    link.Quit();
}

// The message as Keep had it, while it waits for its first attempt; else read from its batch,
// without the recipients served already.
std::optional<GoodMail> MailSpool::Load(const std::string& id)
{
    SpooledMessage stored;
    {
        std::lock_guard lock(guard_);
        if (auto held = messages_.TakeHeld(id))
            return held;
        const SpoolEntry* entry = messages_.Find(id);
        if (!entry)
            return std::nullopt;
        stored = entry->stored;
    }
    const auto text = ReadFileRange(stored.file, stored.offset, stored.length);
    if (!text) {
        ServerLog("mail " + id + ": gone from the spool");
        Finished(id); // taken out of the spool by hand
        return std::nullopt;
    }
    auto file = ParseMessageFile(*text);
    if (!file) {
        ServerLog("mail " + id + ": spool record damaged, left in place");
        std::lock_guard lock(guard_);
        messages_.PauseFor(id, LongestPause, Clock::now());
        return std::nullopt;
    }
    std::erase_if(file->recipients, [&](const std::string& recipient) { return stored.served.count(recipient) > 0; });
    if (file->recipients.empty()) {
        Finished(id);
        return std::nullopt;
    }
    return GoodMail{file->sender, file->recipients, file->wireData, id};
}

void MailSpool::Process(const std::string& id, korvane::SmtpClient& link)
{
    const auto loaded = Load(id);
    if (!loaded)
        return;
    const GoodMail& mail = *loaded;
    Attempt attempt;
    Send(mail, link, attempt);

    std::chrono::system_clock::time_point since = std::chrono::system_clock::now();
    {
        std::lock_guard lock(guard_);
        if (const SpoolEntry* entry = messages_.Find(id))
            since = entry->stored.since;
    }
    if (!attempt.temporary.empty() && std::chrono::system_clock::now() - since > settings_.retryTime) {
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
    if (attempt.temporary.empty())
        return Finished(id);
    std::vector<std::string> served = attempt.delivered;
    for (const auto& [recipient, reason] : attempt.permanent)
        served.push_back(recipient);
    if (!served.empty())
        Served(id, served);
    std::vector<std::string> left;
    for (const auto& [recipient, reason] : attempt.temporary)
        left.push_back(recipient);
    std::chrono::milliseconds pause;
    {
        std::lock_guard lock(guard_);
        pause = messages_.Retry(id, settings_.firstPause, LongestPause, Clock::now());
    }
    ServerLog("mail " + id + ": " + CommaList(left) + ": " + attempt.temporary.front().second + "; tried again in " +
              std::to_string(pause.count() / 1000) + " s");
}

MailSpool::LinkOutcome MailSpool::OpenLink(korvane::SmtpClient& link)
{
    const auto current = CurrentSettings(); // held: a newer read may replace the cached one meanwhile
    const korvane::Settings& settings = *current;
    in_addr address{};
    if (settings.mailServerHost.empty() || platform::net::ResolveIPv4(settings.mailServerHost, address) != platform::err::Success)
        return {false, "MailServerName \"" + settings.mailServerHost + "\" does not resolve", false};
    const std::uint16_t port = platform::net::MappedPort(SmtpPort);
    if (address.s_addr == settings_.ownAddress.s_addr && port == settings_.ownPort)
        return {false, "MailServerName names this gateway itself: relaying there would loop, refused", false};
    const std::string greeting = link.Open(address, port, std::chrono::seconds(30));
    if (!link.IsOpen())
        return {false, "the mail server cannot be reached", false};
    auto failed = [&](const std::string& step, const std::string& reply) {
        link.Quit();
        return LinkOutcome{false, "the mail server answered " + step + " with " + FirstLine(reply), IsPermanent(reply)};
    };
    if (!IsPositive(greeting))
        return failed("the greeting", greeting);
    if (const std::string reply = link.Hello(settings_.hostName); !IsPositive(reply))
        return failed("EHLO", reply);
    if (!settings.mailUserName.empty() && !link.SignIn(settings.mailUserName, settings.mailPassword).starts_with("235")) {
        // A refused sign-in is the gateway's configuration, not the message's fault: kept.
        link.Quit();
        return {false, "the mail server refused the user name and password", false};
    }
    return {true, {}, false};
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
    const bool reused = link.IsOpen();
    if (!reused) {
        if (const LinkOutcome opened = OpenLink(link); !opened.open)
            return attempt.AllFailed(mail.recipients, opened.reason, opened.permanent);
    }
    std::vector<std::string> replies = Envelope(link, mail);
    if (replies.front().empty() && reused) {
        // The server closed a connection kept from an earlier message: once more on a new one.
        link.Close();
        if (const LinkOutcome opened = OpenLink(link); !opened.open)
            return attempt.AllFailed(mail.recipients, opened.reason, opened.permanent);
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
