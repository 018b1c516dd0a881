/*
 * Deletes the quarantined messages whose files were last written before a cutoff, one batch of
 * index rows at a time. For each batch, ExpireMessages asks the writer for the oldest aged rows
 * under the keeper's lock, and then releases it. Without the lock, Decide looks at each row's file
 * and sorts it as gone, rewritten or deleted, opening each account or address folder only once per
 * batch. Back under the lock, gone rows are removed, rewritten ones are stored again as they are
 * now, and the batch is committed. The loop ends on stop, on an empty batch, on a failure, or on a
 * batch that changed nothing.
 */
#include "index/QuarantineExpiry.h"

#include "index/IndexCheck.h"

#include "domain/quarantine/QuarantineLayout.h"

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace kvserver {

namespace {

namespace qi = korvane::quarantineindex;

// What became of one aged message's file.
struct Fate {
    // Missing files, files that are no longer regular, files in folders that cannot be opened, and
    // the files deleted here.
    std::vector<std::int64_t> gone;              // rows whose file is no longer there
    std::vector<qi::AgedMessage> rewritten;      // files written again since they were indexed
    std::vector<qi::IndexedMessage> rewrittenAs; // and what they hold now
    std::size_t deleted = 0;
};

// A file whose last write is at or after the cutoff is kept. With cutoff 1000, a file written at
// 1000 counts as rewritten, while one written at 999 is deleted.
void Decide(int folder, const qi::AgedMessage& aged, std::int64_t cutoff, Fate& fate)
{
    struct stat status {};
    if (folder < 0 || ::fstatat(folder, aged.file.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode)) {
        fate.gone.push_back(aged.row);
        return;
    }
    if (status.st_mtim.tv_sec >= cutoff) {
        // If the file cannot be read now, it lands in no list and its row is left as it was.
        if (auto now = ReadIndexedMessage(folder, aged.file)) {
            fate.rewritten.push_back(aged);
            fate.rewrittenAs.push_back(std::move(*now));
        }
        return;
    }
    // If the file is already gone (ENOENT), it still counts as deleted, so its row goes too.
    if (::unlinkat(folder, aged.file.c_str(), 0) != 0 && errno != ENOENT)
        return; // stays, and so does its row
    ::unlinkat(folder, (korvane::MessageIdOf(aged.file) + VerdictExtension).c_str(), 0);
    fate.gone.push_back(aged.row);
    ++fate.deleted;
}

} // namespace

std::size_t ExpireMessages(QuarantineIndex& index, const NoFollowFolder& root, std::int64_t cutoff, std::size_t batch)
{
    std::size_t deleted = 0;
    while (!index.Stopping()) {
        std::vector<qi::AgedMessage> aged;
        if (!index.WithWriter([&](qi::IndexWriter& writer) { aged = writer.WrittenBefore(cutoff, batch); }) || aged.empty())
            break;
        Fate fate;
        // Keyed by account and folder name, so a batch opens each folder once. An empty folder
        // name stands for the account folder itself.
        std::map<std::pair<std::string, std::string>, NoFollowFolder> folders;
        for (const qi::AgedMessage& message : aged) {
            auto [place, added] = folders.try_emplace({message.account, message.folder});
            if (added) {
                NoFollowFolder account = root.Sub(message.account, false);
                place->second = message.folder.empty() ? std::move(account) : account.Sub(message.folder, false);
            }
            // A folder that could not be opened is passed as -1, and Decide treats every file in
            // it as gone.
            Decide(place->second.IsOpen() ? place->second.Descriptor() : -1, message, cutoff, fate);
        }
        const bool stored = index.WithWriter([&](qi::IndexWriter& writer) {
            for (const std::int64_t row : fate.gone)
                writer.RemoveRow(row);
            for (std::size_t i = 0; i < fate.rewritten.size(); ++i) {
                const qi::AgedMessage& message = fate.rewritten[i];
                // Nothing is created here. If a rewritten message's account or folder has left the
                // index meanwhile, its row is dropped rather than made anew.
                const std::int64_t account = writer.AccountId(message.account, message.kind, false);
                const std::int64_t folder = account ? writer.FolderId(account, message.folder, false) : 0;
                if (folder)
                    writer.Put(account, folder, fate.rewrittenAs[i]);
                else
                    writer.RemoveRow(message.row);
            }
        });
        // This is counted before the store and commit, because the files are already deleted
        // whether or not the rows follow.
        deleted += fate.deleted;
        // A batch that changed nothing holds files that cannot be deleted: the next run tries again.
        if (!stored || !index.CommitNow() || (fate.gone.empty() && fate.rewritten.empty()))
            break;
    }
    return deleted;
}

} // namespace kvserver
