/*
 * Turns a user's delete or salvage of a quarantined message into a spam or good lesson for the
 * scanner. TeachScanner checks the names and reads the file from the user's own quarantine without
 * following links. It strips the leading mail commands and the dot-stuffing, then posts the result
 * to the shared LessonQueue. One worker thread takes queued items in order under guard_. It
 * releases the lock while HandOver talks to the scanner and sets busy_ around that call, so
 * WaitUntilDone and Stop can tell when the item in hand is finished.
 */
#include "scanner/ScannerLessons.h"

#include "log/ServerLog.h"
#include "stores/NoFollowFolder.h"
#include "domain/base/SingleName.h"
#include "domain/config/ConfigKey.h"
#include "domain/quarantine/QuarantineLayout.h"
#include "domain/scanner/ScannerClient.h"
#include "domain/verdict/MessageText.h"
#include "system/System.h"

#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace kvserver {

namespace {

using korvane::Lesson;
using korvane::scanner::LearnResult;

// rspamd takes messages up to 50 MB; the gateway's own limit is far below.
constexpr std::size_t LargestLesson = 50 * 1024 * 1024;
// What may wait for the scanner at once: lessons beyond are dropped, never held in memory
// without end while the scanner is away.
constexpr std::size_t MostWaitingBytes = 64 * 1024 * 1024;
// Post checks both caps. With 60 MB already waiting, a 5 MB lesson is refused even when far fewer
// than 1000 lessons wait.
constexpr std::size_t MostWaitingLessons = 1000;
// LessonLimit bounds one Learn call; StopLimit is how long Stop waits for the lesson in hand
// before dropping the rest.
constexpr std::chrono::seconds LessonLimit{60};
constexpr std::chrono::seconds StopLimit{10};

const char* ClassName(Lesson lesson) { return lesson == Lesson::Spam ? "spam" : "good"; }

// A regular file, opened by name in its folder without following a link; nullopt when it is not
// there, is something else, or is larger than any message.
std::optional<std::string> ReadRegularFile(const NoFollowFolder& folder, const std::string& name)
{
    // O_NONBLOCK keeps a FIFO planted in place of the file from blocking the open; O_NOFOLLOW
    // refuses a link as the last name.
    const platform::system::Descriptor file(
        ::openat(folder.Descriptor(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.IsOpen())
        return std::nullopt;
    std::optional<std::string> text;
    struct stat info{};
    // The size is checked before the buffer is allocated, so an oversized file costs no memory.
    // The loop stops on error or end of file, and resize keeps only the bytes actually read.
    if (::fstat(file.Get(), &info) == 0 && S_ISREG(info.st_mode) && static_cast<std::size_t>(info.st_size) <= LargestLesson) {
        text.emplace(static_cast<std::size_t>(info.st_size), '\0');
        std::size_t got = 0;
        while (got < text->size()) {
            const ssize_t n = ::read(file.Get(), text->data() + got, text->size() - got);
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        text->resize(got);
    }
    return text;
}

// The message file of this id in the user's own folders, read whole.
std::optional<std::string> ReadUsersMessage(const std::string& userId, const std::string& messageId)
{
    const std::string root = korvane::config::ReadStoreFolders().quarantineRoot;
    const NoFollowFolder base = NoFollowFolder::OpenBase(root);
    std::optional<std::string> text;
    korvane::ForEachMessageFile(root, userId, messageId, [&](const std::string& path) {
        // The found path is split below the root and walked again through NoFollowFolder, so no
        // folder on the way is followed as a link. Returning true stops the search at the first
        // readable file.
        std::vector<std::string> names = SplitBelow(std::string_view(path).substr(root.size()));
        if (names.empty())
            return false;
        const std::string file = names.back();
        names.pop_back();
        text = ReadRegularFile(base.Walk(names, false), file);
        return text.has_value();
    });
    return text;
}

} // namespace

CommandOutcome TeachScanner(const std::string& userId, std::string_view payload)
{
    Lesson lesson = Lesson::Spam;
    std::string messageId;
    if (!korvane::DecodeLessonPayload(payload, lesson, messageId))
        return CommandOutcome::Refused("malformed lesson");
    // Both names become path pieces, so each must be a single name; a bad one gets the same reply
    // as a missing message.
    if (!korvane::IsSingleName(userId) || !korvane::IsSingleName(messageId))
        return CommandOutcome::Refused("no such message");
    const std::optional<std::string> file = ReadUsersMessage(userId, messageId);
    if (!file)
        return CommandOutcome::Refused("no such message");
    const std::optional<std::string_view> wire = korvane::MessageAfterCommands(*file);
    if (!wire)
        return CommandOutcome::Refused("the message file holds no message");
    const std::string what = "message " + messageId + " of " + userId;
    if (!LessonQueue::Shared().Post(lesson, korvane::Unstuffed(*wire), what)) {
        ServerLog("lesson dropped, too many wait for the scanner: " + what + " as " + ClassName(lesson));
        return CommandOutcome::Refused("too many lessons wait for the scanner");
    }
    return CommandOutcome::Ok(std::string("lesson taken: ") + ClassName(lesson));
}

LessonQueue& LessonQueue::Shared()
{
    static LessonQueue queue;
    return queue;
}

LessonQueue::~LessonQueue() { Stop(); }

bool LessonQueue::Post(Lesson lesson, std::string message, std::string what)
{
    std::lock_guard lock(guard_);
    if (waiting_.size() >= MostWaitingLessons || waitingBytes_ + message.size() > MostWaitingBytes)
        return false;
    waitingBytes_ += message.size();
    waiting_.push_back({lesson, std::move(message), std::move(what)});
    // The worker starts on the first Post and again after Stop has joined it; stopping_ is reset
    // so the new thread does not exit at once.
    if (!worker_.joinable()) {
        stopping_ = false;
        worker_ = std::thread([this] { Work(); });
    }
    changed_.notify_all();
    return true;
}

bool LessonQueue::WaitUntilDone(std::chrono::milliseconds limit)
{
    std::unique_lock lock(guard_);
    return changed_.wait_for(lock, limit, [&] { return waiting_.empty() && !busy_; });
}

void LessonQueue::Stop()
{
    std::thread worker;
    {
        std::unique_lock lock(guard_);
        if (!worker_.joinable())
            return;
        // Waits at most StopLimit for a HandOver in progress. After that, stopping_ is set anyway
        // and the join below waits for that HandOver to return.
        changed_.wait_for(lock, StopLimit, [&] { return !busy_; });
        stopping_ = true;
        if (!waiting_.empty())
            ServerLog(std::to_string(waiting_.size()) + " lessons for the scanner dropped at the stop");
        waiting_.clear();
        waitingBytes_ = 0;
        changed_.notify_all();
        // The thread is moved out and joined only after the lock is released, because the worker
        // needs guard_ to see stopping_ and return.
        worker = std::move(worker_);
    }
    worker.join();
}

void LessonQueue::Work()
{
    std::unique_lock lock(guard_);
    for (;;) {
        changed_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
        if (stopping_)
            return;
        Item item = std::move(waiting_.front());
        waiting_.pop_front();
        // waitingBytes_ counts only queued messages, so a lesson in HandOver no longer takes room
        // from MostWaitingBytes.
        waitingBytes_ -= item.message.size();
        busy_ = true;
        lock.unlock();
        HandOver(item);
        lock.lock();
        busy_ = false;
        changed_.notify_all();
    }
}

void LessonQueue::HandOver(const Item& item)
{
    // The scanner of the prefix as it stands now.
    const korvane::scanner::LearnOutcome outcome =
        korvane::scanner::ScannerClient().Learn(item.lesson, item.message, LessonLimit);
    const std::string lesson = item.what + " as " + ClassName(item.lesson);
    switch (outcome.result) {
    case LearnResult::Learned: ServerLog("scanner learned " + lesson); break;
    case LearnResult::AlreadyLearned: ServerLog("scanner had learned " + lesson + " already"); break;
    case LearnResult::NothingToLearn: ServerLog("scanner took " + lesson + " but " + outcome.problem); break;
    case LearnResult::Failed: ServerLog("scanner did not learn " + lesson + ": " + outcome.problem); break;
    }
}

} // namespace kvserver
