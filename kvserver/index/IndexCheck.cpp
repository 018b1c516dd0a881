/*
 * Brings the quarantine index in step with the files. CheckQuarantine compares the root's identity
 * (device, inode, change time) with the stored one, relists the account folders when it differs,
 * and then has CheckAccount do the same for each account and its address folders, relisting
 * through Walk::Relist only those whose identity changed. Every change to the index goes through
 * Walk::Step as one writer call followed by a commit, and after the first failed step every later
 * step is refused. Files are read outside the writer in batches. The root's identity and the ready
 * flag are stored last, and only after a walk that neither failed nor was stopped.
 */
#include "index/IndexCheck.h"

#include "log/ServerLog.h"
#include "stores/QuarantineStore.h"

#include "domain/quarantine/HeaderLine.h"
#include "domain/quarantine/QuarantineLayout.h"
#include "files/WildcardMatch.h"
#include "text/CodePage.h"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace kvserver {

namespace {

namespace qi = korvane::quarantineindex;
using qi::AccountKind;
using qi::FolderIdentity;
using Clock = std::chrono::steady_clock;

// Files read between two visits to the index: the keeper's lock is held only for their rows.
constexpr std::size_t FilesPerStep = 1000;
// Rows of a removed account or folder taken out per step.
constexpr std::size_t RowsPerStep = 5000;
// A rebuild says how far it got this often.
constexpr auto ProgressEvery = std::chrono::seconds(10);

// Whole nanoseconds from a timespec; e.g. 3 s and 250 ns give 3000000250.
std::int64_t Nanoseconds(const timespec& time) { return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec; }

std::int64_t NowNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Folder times come from a clock that ticks coarsely: a second change within the tick of the
// first leaves the time as it was. A folder that changed this recently before it was listed is
// listed again at the next check, so that such a change cannot go unseen.
constexpr std::int64_t UnsettledNanoseconds = 2'000'000'000;

FolderIdentity AsListed(FolderIdentity identity, std::int64_t listingBegan)
{
    if (identity.changed >= listingBegan - UnsettledNanoseconds)
        identity.changed = -1;
    return identity;
}

// True when the held identity is marked unsettled (changed below zero) or when any of its fields
// differs from the one on disk.
bool Differs(const FolderIdentity& onDisk, const FolderIdentity& held)
{
    return held.changed < 0 || !(onDisk == held);
}

struct Entry {
    std::string name;
    unsigned char type = DT_UNKNOWN;
};

// The entries of an open folder with their kinds as the listing tells them.
std::vector<Entry> ListEntries(int folder)
{
    std::vector<Entry> entries;
    // The listing gets its own descriptor opened at ".", because closedir closes the descriptor
    // fdopendir was given, while `folder` stays with the caller. Any failure gives an empty list.
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!dir) {
        if (listing >= 0)
            ::close(listing);
        return entries;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            entries.push_back({std::string(name), entry->d_type});
    }
    ::closedir(dir);
    return entries;
}

// Trusts the listing's d_type when it gives one; otherwise asks fstatat without following links,
// so a link never counts as a file or a folder. From d_type, only S_IFREG and S_IFDIR can answer
// true.
bool IsKind(int folder, const Entry& entry, mode_t kind)
{
    if (entry.type != DT_UNKNOWN)
        return (kind == S_IFREG && entry.type == DT_REG) || (kind == S_IFDIR && entry.type == DT_DIR);
    struct stat status {};
    return ::fstatat(folder, entry.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && (status.st_mode & S_IFMT) == kind;
}

std::vector<std::string> SubfolderNames(int folder)
{
    std::vector<std::string> names;
    for (const Entry& entry : ListEntries(folder))
        if (IsKind(folder, entry, S_IFDIR))
            names.push_back(entry.name);
    return names;
}

// The walk's bookkeeping and its log.
class Walk {
public:
    // One Walk serves one check; the time the final rebuild log reports is counted from its
    // construction.
    Walk(QuarantineIndex& index, bool rebuilding) : index_(index), rebuilding_(rebuilding) {}

    CheckOutcome& Outcome() { return outcome_; }
    bool Failed() const { return failed_; }

    // Runs one piece of work under the index writer and commits it at once. After the first
    // failure every later step is refused, so the walk winds down without writing more.
    bool Step(const std::function<void(qi::IndexWriter&)>& work)
    {
        if (failed_)
            return false;
        failed_ = !index_.WithWriter(work) || !index_.CommitNow();
        return !failed_;
    }

    // Removes the account's rows RowsPerStep at a time, each batch committed on its own, until the
    // writer reports none left or a step fails.
    void RemoveAccount(std::int64_t account)
    {
        bool done = false;
        while (!done && Step([&](qi::IndexWriter& writer) { done = writer.RemoveAccount(account, RowsPerStep); }))
            ;
    }

    // As RemoveAccount, for the rows of one folder.
    void RemoveFolder(std::int64_t folder)
    {
        bool done = false;
        while (!done && Step([&](qi::IndexWriter& writer) { done = writer.RemoveFolder(folder, RowsPerStep); }))
            ;
    }

    // Lists one folder and brings its rows in step; `identity` as it was before the listing.
    void Relist(std::int64_t account, AccountKind kind, std::int64_t folder, int descriptor, FolderIdentity identity)
    {
        // Taken before the listing, so a change made while the folder is listed falls inside
        // AsListed's unsettled window.
        const std::int64_t began = NowNanoseconds();
        ++outcome_.foldersListed;
        std::vector<std::string> onDisk;
        // Only regular files whose names fit the account kind count; links and folders are left
        // out.
        for (Entry& entry : ListEntries(descriptor))
            if (IsMessageFileName(entry.name, kind) && IsKind(descriptor, entry, S_IFREG))
                onDisk.push_back(std::move(entry.name));
        std::vector<qi::IndexedFile> held;
        // If the held rows cannot be read, nothing more is done and the folder keeps its old
        // identity, so it is listed again next time.
        if (!Step([&](qi::IndexWriter& writer) { held = writer.Files(folder); }))
            return;
        // Both lists are sorted by name and merged: names only on disk are found, rows only in the
        // index are gone, names in both are left alone. E.g. disk {a, b, d} and index {b, c} give
        // found a and d, gone c.
        std::sort(onDisk.begin(), onDisk.end());
        std::sort(held.begin(), held.end(), [](const auto& a, const auto& b) { return a.file < b.file; });
        std::vector<std::string> found;
        std::vector<qi::IndexedFile> gone;
        std::size_t d = 0, h = 0;
        while (d < onDisk.size() || h < held.size()) {
            if (h == held.size() || (d < onDisk.size() && onDisk[d] < held[h].file))
                found.push_back(onDisk[d++]);
            else if (d == onDisk.size() || held[h].file < onDisk[d])
                gone.push_back(held[h++]);
            else
                ++d, ++h;
        }
        AddFound(account, folder, descriptor, found);
        TakeOutGone(descriptor, gone);
        // A stopped walk leaves the folder's identity as it was, so an unfinished listing is done
        // again at the next check.
        if (!index_.Stopping())
            Step([&](qi::IndexWriter& writer) { writer.SetFolderIdentity(folder, AsListed(identity, began)); });
    }

    // Logs only during a rebuild: at most once per ProgressEvery while it runs, and once at the
    // end with the messages added and the seconds since the walk began.
    void Progress(bool last = false)
    {
        if (!rebuilding_)
            return;
        const auto now = Clock::now();
        if (last)
            ServerLog("quarantine index: made from the files, " + std::to_string(outcome_.added) + " messages in " +
                      std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now - started_).count()) + " s");
        else if (now - lastProgress_ >= ProgressEvery) {
            lastProgress_ = now;
            ServerLog("quarantine index: " + std::to_string(outcome_.added) + " messages indexed so far");
        }
    }

private:
    // Files new to the index are read outside the lock; each is looked at again under it, so a
    // file deleted meanwhile (and its row with it) does not come back.
    void AddFound(std::int64_t account, std::int64_t folder, int descriptor, const std::vector<std::string>& found)
    {
        std::vector<std::pair<ino_t, qi::IndexedMessage>> read;
        for (std::size_t at = 0; at < found.size() && !index_.Stopping(); at += FilesPerStep) {
            read.clear();
            for (std::size_t i = at; i < std::min(found.size(), at + FilesPerStep); ++i) {
                struct stat status {};
                // The inode is taken after the head is read, so the check under the writer can
                // tell this file from another that took its name meanwhile.
                if (auto message = ReadIndexedMessage(descriptor, found[i]);
                    message && ::fstatat(descriptor, found[i].c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0)
                    read.emplace_back(status.st_ino, std::move(*message));
            }
            Step([&](qi::IndexWriter& writer) {
                for (const auto& [inode, message] : read) {
                    struct stat status {};
                    // Under the writer the file must still be a regular file with the same inode
                    // and not already held; otherwise no row is put.
                    if (::fstatat(descriptor, message.file.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
                        !S_ISREG(status.st_mode) || status.st_ino != inode || writer.Holds(folder, message.file))
                        continue;
                    if (writer.Put(account, folder, message))
                        ++outcome_.added;
                }
            });
            // Progress is reported after each batch, and a stop is noticed only between batches.
            Progress();
        }
    }

    // A row is removed only if its file is still not a regular file when the writer holds the
    // lock, so a file that came back meanwhile keeps its row. Rows go RowsPerStep per commit.
    void TakeOutGone(int descriptor, const std::vector<qi::IndexedFile>& gone)
    {
        for (std::size_t at = 0; at < gone.size() && !index_.Stopping(); at += RowsPerStep) {
            Step([&](qi::IndexWriter& writer) {
                for (std::size_t i = at; i < std::min(gone.size(), at + RowsPerStep); ++i) {
                    struct stat status {};
                    if (::fstatat(descriptor, gone[i].file.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode))
                        continue;
                    if (writer.RemoveRow(gone[i].row))
                        ++outcome_.removed;
                }
            });
        }
    }

    QuarantineIndex& index_;
    bool rebuilding_;
    CheckOutcome outcome_;
    bool failed_ = false;
    Clock::time_point started_ = Clock::now();
    Clock::time_point lastProgress_ = Clock::now();
};

// The administrator's folder is indexed twice: as the administrator sees it (its files), and as an
// account of that name would (its address folders).
std::vector<AccountKind> KindsOf(const std::string& account)
{
    if (korvane::IsAdministrator(account))
        return {AccountKind::Addresses, AccountKind::Administrator};
    return {AccountKind::Addresses};
}

// An account folder that is gone, or is no longer a directory, takes all its rows with it. One
// that exists but cannot be opened keeps its rows as they are.
void CheckAccount(Walk& walk, const NoFollowFolder& root, const qi::IndexedAccount& account, QuarantineIndex& index)
{
    const std::int64_t began = NowNanoseconds();
    const auto identity = IdentityOf(root.Descriptor(), account.name.c_str());
    if (!identity) {
        walk.RemoveAccount(account.id);
        return;
    }
    const NoFollowFolder folder = root.Sub(account.name, false);
    if (!folder.IsOpen())
        return;
    std::vector<qi::IndexedFolder> folders;
    if (!walk.Step([&](qi::IndexWriter& writer) { folders = writer.Folders(account.id); }))
        return;
    // The administrator's files sit in one folder row with an empty name, made on first sight; the
    // account folder's identity is compared with that row's, not with the account's.
    if (account.kind == AccountKind::Administrator) {
        std::int64_t own = 0;
        if (folders.empty() && !walk.Step([&](qi::IndexWriter& writer) { own = writer.FolderId(account.id, "", true); }))
            return;
        const qi::IndexedFolder self = folders.empty() ? qi::IndexedFolder{own, "", {}} : folders.front();
        if (Differs(*identity, self.identity))
            walk.Relist(account.id, account.kind, self.id, folder.Descriptor(), *identity);
        return;
    }
    // A folder's change time moves when entries are added or removed in it, so the subfolders are
    // listed again only when the account's identity differs.
    if (Differs(*identity, account.identity)) {
        // The address folders as they are now: the gone ones leave the index, new ones join it.
        std::vector<std::string> names = SubfolderNames(folder.Descriptor());
        std::set<std::string> onDisk(names.begin(), names.end());
        std::set<std::string> held;
        for (const qi::IndexedFolder& known : folders) {
            held.insert(known.name);
            if (!onDisk.count(known.name))
                walk.RemoveFolder(known.id);
        }
        // New folders join and the account's identity is stored in one step; the folder list is
        // then read again so that new folders get their first listing below.
        walk.Step([&](qi::IndexWriter& writer) {
            for (const std::string& name : names)
                if (!held.count(name))
                    writer.FolderId(account.id, name, true);
            writer.SetAccountIdentity(account.id, AsListed(*identity, began));
        });
        if (!walk.Step([&](qi::IndexWriter& writer) { folders = writer.Folders(account.id); }))
            return;
    }
    for (const qi::IndexedFolder& known : folders) {
        if (index.Stopping())
            return;
        // Each address folder is checked by its own identity, and only changed ones are opened and
        // relisted.
        const auto now = IdentityOf(folder.Descriptor(), known.name.c_str());
        if (!now) {
            walk.RemoveFolder(known.id);
            continue;
        }
        if (!Differs(*now, known.identity))
            continue;
        const NoFollowFolder address = folder.Sub(known.name, false);
        if (address.IsOpen())
            walk.Relist(account.id, account.kind, known.id, address.Descriptor(), *now);
    }
}

} // namespace

// Opens without following a link, and with O_NONBLOCK so that opening a FIFO does not wait for a
// writer. Anything but a regular file gives nullopt. At most MessageHeadBytes of the start are
// read, looping over short reads; an error just leaves a shorter head, which is still parsed.
std::optional<korvane::quarantineindex::IndexedMessage> ReadIndexedMessage(int folder, const std::string& file)
{
    const int descriptor = ::openat(folder, file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return std::nullopt;
    struct stat status {};
    std::optional<qi::IndexedMessage> message;
    if (::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode)) {
        char head[korvane::MessageHeadBytes];
        std::size_t got = 0;
        while (got < sizeof head) {
            const ssize_t read = ::pread(descriptor, head + got, sizeof head - got, static_cast<off_t>(got));
            if (read <= 0)
                break;
            got += static_cast<std::size_t>(read);
        }
        const korvane::MessageHead fields = korvane::HeaderFieldsOf(std::string_view(head, got));
        message.emplace();
        message->file = file;
        message->messageId = korvane::MessageIdOf(file);
        message->written = static_cast<std::int64_t>(status.st_mtim.tv_sec);
        // `arrived` is the change time in nanoseconds, the time a digest's window is measured by;
        // `written` is the modification time in whole seconds.
        message->arrived = Nanoseconds(status.st_ctim);
        message->size = static_cast<std::uint64_t>(status.st_size);
        // As the pages show them: the system's code page read into UTF-8.
        message->sender = platform::AnsiToUtf8(fields.sender);
        message->subject = platform::AnsiToUtf8(fields.subject);
    }
    ::close(descriptor);
    return message;
}

bool IsMessageFileName(const std::string& name, AccountKind kind)
{
    // Administrator folders count every file except verdict files; address folders count only
    // files with the message extension.
    if (kind == AccountKind::Administrator)
        return !platform::files::MatchesPattern(name, std::string("*") + VerdictExtension);
    return platform::files::MatchesPattern(name, std::string("*") + std::string(korvane::MessageExtension));
}

// With a name, stats that entry without following links; without one, the open folder itself.
// Anything not a directory gives nullopt.
std::optional<FolderIdentity> IdentityOf(int folder, const char* name)
{
    struct stat status {};
    const int result = name ? ::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) : ::fstat(folder, &status);
    if (result != 0 || !S_ISDIR(status.st_mode))
        return std::nullopt;
    return FolderIdentity{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
                          Nanoseconds(status.st_ctim)};
}

CheckOutcome CheckQuarantine(QuarantineIndex& index, const NoFollowFolder& root, bool rebuilding)
{
    Walk walk(index, rebuilding);
    const std::int64_t began = NowNanoseconds();
    std::optional<qi::IndexState> state;
    std::vector<qi::IndexedAccount> accounts;
    // State and accounts are read in one step; without a state there is nothing to check, and the
    // outcome stays unchecked.
    if (!walk.Step([&](qi::IndexWriter& writer) {
            state = writer.State();
            accounts = writer.Accounts();
        }) ||
        !state)
        return walk.Outcome();
    // A root that is not open or not a directory counts as changed and lists no folders, so every
    // account is removed.
    const auto rootIdentity = root.IsOpen() ? IdentityOf(root.Descriptor()) : std::nullopt;
    const FolderIdentity heldRoot{state->rootDevice, state->rootInode, state->rootChanged};
    if (!rootIdentity || Differs(*rootIdentity, heldRoot)) {
        // The account folders as they are now.
        std::set<std::string> onDisk;
        if (rootIdentity)
            for (const std::string& name : SubfolderNames(root.Descriptor()))
                onDisk.insert(name);
        std::set<std::pair<std::string, AccountKind>> held;
        for (const qi::IndexedAccount& account : accounts) {
            held.emplace(account.name, account.kind);
            if (!onDisk.count(account.name))
                walk.RemoveAccount(account.id);
        }
        // Each new folder name joins once for each kind it needs, the administrator's twice.
        walk.Step([&](qi::IndexWriter& writer) {
            for (const std::string& name : onDisk)
                for (const AccountKind kind : KindsOf(name))
                    if (!held.count({name, kind}))
                        writer.AccountId(name, kind, true);
        });
        if (!walk.Step([&](qi::IndexWriter& writer) { accounts = writer.Accounts(); }))
            return walk.Outcome();
    }
    // Every account is checked, changed root or not, since a change inside an account folder does
    // not move the root's own change time.
    for (const qi::IndexedAccount& account : accounts) {
        if (index.Stopping())
            break;
        CheckAccount(walk, root, account, index);
    }
    // A failed or stopped walk leaves the ready flag and the root's stored identity as they were.
    if (walk.Failed() || index.Stopping())
        return walk.Outcome();
    walk.Step([&](qi::IndexWriter& writer) {
        if (auto now = writer.State()) {
            const FolderIdentity listed = rootIdentity ? AsListed(*rootIdentity, began) : FolderIdentity{};
            now->rootDevice = listed.device;
            now->rootInode = listed.inode;
            now->rootChanged = listed.changed;
            now->ready = true;
            now->checked = NowNanoseconds();
            writer.SetState(*now);
        }
    });
    // `checked` is true only when this last step committed as well.
    walk.Outcome().checked = !walk.Failed();
    walk.Progress(true);
    return walk.Outcome();
}

} // namespace kvserver
