/*
 * Keeps the quarantine index with its single SQLite writer, guarded by mutex_. The service's
 * notifications each open a transaction, change rows and report failures. Added and Scored only
 * arm pendingSince_, so the thread commits them after commitDelay. Removed commits at once, and
 * folder or account removal commits one step of RowsPerStep rows at a time. Checks and expiries
 * are serialised by checkMutex_ and run without mutex_, taking it only through WithWriter per
 * step. A failure that SQLite reports as damage sets damaged_, and the next check then throws the
 * file away and rebuilds it. The thread in Run does a soundness test, a check and an expiry, and
 * then sleeps until the earliest of the commit, check and expiry deadlines.
 */
#include "index/QuarantineIndex.h"

#include "index/IndexCheck.h"
#include "index/QuarantineExpiry.h"
#include "log/ServerLog.h"

#include "domain/config/ConfigKey.h"
#include "domain/config/QuarantineSettings.h"
#include "domain/quarantine/QuarantineLayout.h"
#include "text/CodePage.h"

#include <atomic>
#include <sqlite3.h>
#include <unistd.h>

namespace kvserver {

namespace {

namespace qi = korvane::quarantineindex;
using Clock = std::chrono::steady_clock;

// Bounds each transaction of a folder or account removal, so the lock is released between steps.
// For example, 12000 rows are removed in three steps.
constexpr std::size_t RowsPerStep = 5000;
constexpr std::int64_t SecondsPerDay = 86400;

// The index reached by CheckActiveQuarantineIndex. It is read without any keeper's lock, from any
// thread.
std::atomic<QuarantineIndex*> active{nullptr};

// Wall-clock time, because expiry compares it with file write times. Run divides it down to
// seconds.
std::int64_t NowNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Only an empty folder name in an administrator account counts as the administrator's own folder.
// An address folder of that same account is Addresses.
qi::AccountKind KindOf(const MessagePlace& place)
{
    return place.folder.empty() && korvane::IsAdministrator(place.account) ? qi::AccountKind::Administrator
                                                                          : qi::AccountKind::Addresses;
}

// Removes SQLite's write-ahead log and shared-memory files too, so that none of the old file's
// pages reach the new one. Unlink results are ignored, since any of these may be missing.
void RemoveFileAndCompanions(const std::filesystem::path& file)
{
    for (const char* suffix : {"", "-wal", "-shm"})
        ::unlink((file.string() + suffix).c_str());
}

// Whether the file is sound: SQLite's quick check, on a connection of its own so that mail is
// not held up meanwhile.
bool LooksSound(const std::filesystem::path& file, std::string& problem)
{
    // A separate read-only connection, so the keeper's lock is not involved.
    auto db = qi::Database::Open(file, qi::Database::Mode::Read, problem);
    if (!db)
        return false;
    qi::Statement check(db->Handle(), "PRAGMA quick_check(1)");
    // With the limit 1, at most one problem is reported, and "ok" means none.
    if (check.Step() == SQLITE_ROW && check.Text(0) == "ok")
        return true;
    problem = "its quick check failed: " + check.Text(0);
    return false;
}

} // namespace

QuarantineIndex::QuarantineIndex(Options options) : options_(std::move(options)) {}

QuarantineIndex::~QuarantineIndex() { Stop(); }

bool QuarantineIndex::OpenLocked(std::string& problem)
{
    // Any earlier writer is closed first, so on any failure writer_ is left empty.
    writer_.reset();
    auto db = qi::Database::Open(options_.file, qi::Database::Mode::Write, problem);
    if (!db)
        return false;
    writer_.emplace(std::move(*db));
    const auto state = writer_->State();
    // An index of another schema version is refused, which makes the caller recreate it.
    if (!state || state->schema != qi::SchemaVersion) {
        problem = state ? "it has another layout" : writer_->LastFailureText();
        writer_.reset();
        return false;
    }
    // damaged_ is cleared only here, once a usable file is open.
    damaged_ = false;
    return true;
}

bool QuarantineIndex::RecreateLocked(const std::string& why)
{
    ServerLog("quarantine index: " + why + "; it is made again from the files");
    writer_.reset();
    // The dropped transaction's rows are gone with the file. This clears the commit timer so Run
    // does not wait for a commit that has nothing to commit.
    pendingSince_.reset();
    RemoveFileAndCompanions(options_.file);
    std::string problem;
    if (OpenLocked(problem))
        return true;
    ServerLog("quarantine index: cannot make " + options_.file.string() + ": " + problem);
    return false;
}

void QuarantineIndex::NoteFailureLocked(const char* what)
{
    if (!writer_ || writer_->LastFailure() == SQLITE_OK)
        return;
    // A damage code sets damaged_. Other failures are only logged, and the rows they lost come
    // back at the next check.
    if (qi::IsDamage(writer_->LastFailure()))
        damaged_ = true;
    ServerLog(std::string("quarantine index: ") + what + " failed: " + writer_->LastFailureText() +
              (damaged_ ? " (damaged)" : "; the next check brings it in step"));
    // Clearing the failure keeps the next step from reporting it again.
    writer_->ClearFailure();
    wake_.notify_all();
}

bool QuarantineIndex::CommitLocked()
{
    // Cleared even when nothing can be committed, so a closed or damaged index does not keep
    // waking the thread.
    pendingSince_.reset();
    if (!writer_ || damaged_)
        return false;
    if (writer_->Commit())
        return true;
    NoteFailureLocked("a commit");
    return false;
}

// work runs while mutex_ is held and nothing is committed here. The caller commits with CommitNow.
bool QuarantineIndex::WithWriter(const std::function<void(qi::IndexWriter&)>& work)
{
    std::lock_guard lock(mutex_);
    if (!OpenTransactionLocked()) {
        NoteFailureLocked("a change");
        return false;
    }
    work(*writer_);
    // A failure inside work is seen only through LastFailure, which NoteFailureLocked then clears.
    if (writer_->LastFailure() == SQLITE_OK)
        return true;
    NoteFailureLocked("a change");
    return false;
}

bool QuarantineIndex::CommitNow()
{
    std::lock_guard lock(mutex_);
    return CommitLocked();
}

bool QuarantineIndex::Stopping() const
{
    std::lock_guard lock(mutex_);
    return stopping_;
}

bool QuarantineIndex::OpenTransactionLocked()
{
    return writer_ && !damaged_ && writer_->Begin();
}

QuarantineIndex::Place QuarantineIndex::PlaceLocked(const MessagePlace& place, bool create)
{
    Place found;
    // With create false, no account or folder row is made. A missing account gives folder 0
    // without asking for the folder.
    found.account = writer_->AccountId(place.account, KindOf(place), create);
    found.folder = found.account ? writer_->FolderId(found.account, place.folder, create) : 0;
    return found;
}

void QuarantineIndex::CommitSoonLocked()
{
    // New rows are committed together, soon: the thread commits them at the latest after the delay.
    if (!pendingSince_) {
        // Only the first change since the last commit sets the time, so later changes never push
        // the commit further out. The notify makes Run shorten a wait that may otherwise last
        // until the next check.
        pendingSince_ = Clock::now();
        wake_.notify_all();
    }
}

void QuarantineIndex::Added(const MessagePlace& place, int folder, std::optional<double> score)
{
    // The file is read before taking the lock, so file reading never holds up the other changes.
    // If the file has vanished, nothing is stored.
    auto message = ReadIndexedMessage(folder, place.file);
    if (!message)
        return;
    message->score = score;
    std::lock_guard lock(mutex_);
    if (!OpenTransactionLocked())
        return;
    // Creates the account and folder rows when they are new.
    if (const Place found = PlaceLocked(place, true); found.folder)
        writer_->Put(found.account, found.folder, *message);
    // Called whether or not Put ran. It does nothing when no failure is recorded.
    NoteFailureLocked("adding a message");
    CommitSoonLocked();
}

void QuarantineIndex::Removed(const MessagePlace& place)
{
    std::lock_guard lock(mutex_);
    if (!OpenTransactionLocked())
        return;
    if (const Place found = PlaceLocked(place, false); found.folder)
        writer_->Remove(found.folder, place.file);
    NoteFailureLocked("removing a message");
    // Before the command that deleted it is answered, no page lists it any more.
    CommitLocked();
}

void QuarantineIndex::FolderRemoved(const std::string& account, const std::string& folder)
{
    // Each pass takes the lock, removes at most RowsPerStep rows and commits. Other changes can
    // then come in between passes. The loop stops at the first transaction or commit that fails.
    for (bool done = false; !done;) {
        std::lock_guard lock(mutex_);
        if (!OpenTransactionLocked())
            return;
        const Place found = PlaceLocked({account, folder, {}}, false);
        // The loop is done when the folder is unknown, or when RemoveFolder's result says it is
        // finished.
        done = !found.folder || writer_->RemoveFolder(found.folder, RowsPerStep);
        NoteFailureLocked("removing a folder");
        if (!CommitLocked())
            return;
    }
}

void QuarantineIndex::AccountRemoved(const std::string& account)
{
    // The same account name is looked up under both kinds, and each kind's rows are removed in the
    // same stepwise way.
    for (const qi::AccountKind kind : {qi::AccountKind::Addresses, qi::AccountKind::Administrator}) {
        for (bool done = false; !done;) {
            std::lock_guard lock(mutex_);
            if (!OpenTransactionLocked())
                return;
            const std::int64_t id = writer_->AccountId(account, kind, false);
            done = !id || writer_->RemoveAccount(id, RowsPerStep);
            NoteFailureLocked("removing an account");
            if (!CommitLocked())
                return;
        }
    }
}

void QuarantineIndex::Scored(const MessagePlace& place, std::optional<double> score)
{
    std::lock_guard lock(mutex_);
    if (!OpenTransactionLocked())
        return;
    if (const Place found = PlaceLocked(place, false); found.folder)
        writer_->SetScore(found.folder, place.file, score);
    NoteFailureLocked("storing a score");
    CommitSoonLocked();
}

CheckOutcome QuarantineIndex::CheckNow()
{
    std::lock_guard checking(checkMutex_);
    return CheckLocked();
}

std::optional<CheckOutcome> QuarantineIndex::CheckUnlessBusy()
{
    // A check or an expiry holding checkMutex_ makes this return at once instead of waiting.
    std::unique_lock checking(checkMutex_, std::try_to_lock);
    if (!checking.owns_lock())
        return std::nullopt;
    return CheckLocked();
}

CheckOutcome QuarantineIndex::CheckLocked()
{
    // The root and code page are read again on every check, so a changed setting is noticed at the
    // next one.
    const std::string rootPath = korvane::config::ReadStoreFolders().quarantineRoot;
    const unsigned codePage = platform::AnsiCodePage();
    const NoFollowFolder root = rootPath.empty() ? NoFollowFolder() : NoFollowFolder::OpenBase(rootPath);
    // Without an open root, device and inode are 0, and the inode comparison below is skipped.
    const auto rootIdentity = root.IsOpen() ? IdentityOf(root.Descriptor()) : std::nullopt;
    const std::uint64_t rootDevice = rootIdentity ? rootIdentity->device : 0;
    const std::uint64_t rootInode = rootIdentity ? rootIdentity->inode : 0;
    // A second attempt runs only after a failure left the index damaged or its state unreadable.
    // The first attempt then recreates the file or starts again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        bool rebuilding = false;
        {
            std::lock_guard lock(mutex_);
            std::string problem;
            if (damaged_) {
                if (!RecreateLocked("it is damaged"))
                    return {};
            } else if (!writer_ && !OpenLocked(problem) && !RecreateLocked("it cannot be used (" + problem + ")")) {
                return {};
            }
            auto state = writer_->State();
            if (!state)
                continue;
            // Another quarantine, or texts in another code page: nothing of the index holds any more.
            const bool another = state->root != rootPath || state->codePage != codePage ||
                                 (rootInode != 0 && state->rootInode != 0 &&
                                  (state->rootDevice != rootDevice || state->rootInode != rootInode));
            if (another) {
                // An index with no accounts and no stored root is only given its state and is not
                // thrown away.
                if ((!writer_->Accounts().empty() || !state->root.empty()) && !RecreateLocked("the quarantine folder or the code page changed"))
                    return {};
                qi::IndexState fresh;
                fresh.schema = qi::SchemaVersion;
                fresh.root = rootPath;
                fresh.codePage = codePage;
                fresh.rootDevice = rootDevice;
                fresh.rootInode = rootInode;
                // If the new state cannot be stored, the next attempt starts again.
                if (!writer_->Begin() || !writer_->SetState(fresh) || !CommitLocked())
                    continue;
                state = fresh;
            }
            // The index counts as being rebuilt for as long as its state is not marked ready.
            rebuilding = !state->ready;
        }
        if (rebuilding)
            ServerLog("quarantine index: making it from the files in " + rootPath);
        // Runs without mutex_. CheckQuarantine takes it through WithWriter for each of its steps.
        const CheckOutcome outcome = CheckQuarantine(*this, root, rebuilding);
        if (outcome.checked) {
            if (!rebuilding && (outcome.added || outcome.removed))
                ServerLog("quarantine index: " + std::to_string(outcome.added) + " messages found and " +
                          std::to_string(outcome.removed) + " gone that the service did not place or delete");
            return outcome;
        }
        std::lock_guard lock(mutex_);
        // A failed check is tried again only when it damaged the index and no stop is asked for.
        if (!damaged_ || stopping_)
            return outcome;
    }
    return {};
}

std::size_t QuarantineIndex::ExpireNow(unsigned days, std::int64_t nowSeconds)
{
    // 0 days turns expiry off.
    if (days == 0)
        return 0;
    std::lock_guard checking(checkMutex_);
    const std::string rootPath = korvane::config::ReadStoreFolders().quarantineRoot;
    if (rootPath.empty())
        return 0;
    const NoFollowFolder root = NoFollowFolder::OpenBase(rootPath);
    if (!root.IsOpen())
        return 0;
    // The cutoff is nowSeconds minus whole days. For example, 10000000 and 30 days give 10000000 −
    // 2592000 = 7408000.
    const std::size_t deleted = ExpireMessages(*this, root, nowSeconds - static_cast<std::int64_t>(days) * SecondsPerDay,
                                               options_.expiryBatch);
    // The summary is logged even when nothing was deleted.
    ServerLog("expiry: " + std::to_string(deleted) + (deleted == 1 ? " message" : " messages") + " older than " +
              std::to_string(days) + (days == 1 ? " day" : " days") + " deleted");
    return deleted;
}

// The number of days is read from the configuration at each expiry.
void QuarantineIndex::Expire(std::int64_t nowSeconds) { ExpireNow(korvane::config::ReadQuarantineDays(), nowSeconds); }

void QuarantineIndex::Start()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = false;
        std::string problem;
        // If recreating fails too, writer_ stays empty and the thread starts anyway. The first
        // check then tries to open or recreate the file again.
        if (!OpenLocked(problem))
            RecreateLocked("it cannot be used (" + problem + ")");
    }
    thread_ = std::thread([this] { Run(); });
}

void QuarantineIndex::Stop()
{
    {
        std::lock_guard lock(mutex_);
        // The flag is set under the lock, so Run cannot miss it between testing stopping_ and
        // waiting.
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
    // Once the thread has been joined, the pending rows are committed and the file is closed. A
    // second Stop finds no thread and no writer.
    std::lock_guard lock(mutex_);
    CommitLocked();
    writer_.reset();
}

void QuarantineIndex::Run()
{
    std::string problem;
    // On damage found at start, damaged_ is set, so the first check below recreates the file from
    // the files.
    if (!LooksSound(options_.file, problem)) {
        std::lock_guard lock(mutex_);
        damaged_ = true;
        ServerLog("quarantine index: " + problem);
    }
    CheckNow();
    Expire(NowNanoseconds() / 1'000'000'000);
    auto nextCheck = Clock::now() + options_.checkInterval;
    auto nextExpiry = Clock::now() + options_.expiryInterval;
    // The lock is held while waiting and released only inside wait_until and around checks and
    // expiries.
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        auto deadline = std::min(nextCheck, nextExpiry);
        if (pendingSince_)
            deadline = std::min(deadline, *pendingSince_ + options_.commitDelay);
        // A failure that damaged the index wakes the thread, which makes it again at once.
        wake_.wait_until(lock, deadline);
        if (stopping_)
            break;
        const auto now = Clock::now();
        // The commit delay is checked again after waking, because a notify or a check deadline may
        // come first.
        if (pendingSince_ && now >= *pendingSince_ + options_.commitDelay)
            CommitLocked();
        if (damaged_ || now >= nextCheck || now >= nextExpiry) {
            // A damaged index is checked at once, without waiting for checkInterval.
            const bool check = damaged_ || now >= nextCheck;
            const bool expire = now >= nextExpiry;
            // The lock must be released because CheckNow and Expire take mutex_ themselves, and
            // the mutex is not recursive.
            lock.unlock();
            if (check) {
                CheckNow();
                // The next check and expiry are timed from the end of this work, not from its
                // start.
                nextCheck = Clock::now() + options_.checkInterval;
            }
            if (expire) {
                Expire(NowNanoseconds() / 1'000'000'000);
                nextExpiry = Clock::now() + options_.expiryInterval;
            }
            lock.lock();
        }
    }
}

void SetActiveQuarantineIndex(QuarantineIndex* index)
{
    active.store(index);
    // Passing null clears both the active index and the change sink.
    SetQuarantineChangeSink(index);
}

bool CheckActiveQuarantineIndex()
{
    QuarantineIndex* index = active.load();
    if (!index)
        return false;
    // Uses the non-waiting form, so a reader is never held up behind an expiry.
    const std::optional<CheckOutcome> outcome = index->CheckUnlessBusy();
    return outcome && outcome->checked;
}


} // namespace kvserver
