#pragma once
// The service's keeper of the quarantine index (domain/quarantineindex): the one writer of the
// index file. The service tells it of every message it renames into the quarantine or deletes
// from it (DEL, DEA, DED, expiry), in the same step: a new message is in the index within a
// moment (new ones are committed together, at most CommitDelay after the first of them), a deleted
// one before the command that deleted it is answered. Files that appear or go behind its back (a
// person, an import, another version) are found by a check of the account and address folders'
// identities, at start and once a minute; a damaged or missing index is made again from the files,
// with its progress in the log. Once an hour (and at start) it deletes the messages older than
// QuarantineDays, a few thousand at a time.
//
// Who may reach what: the keeper runs in kvserver.exe as root and writes the index; the file is
// 0640 in the group `korvane`, so the page host reads it and nobody else writes it. The walk over
// the quarantine follows no link, as every walk of the service.
#include "domain/quarantineindex/IndexWriter.h"
#include "stores/QuarantineChanges.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace kvserver {

// What one check against the files found.
struct CheckOutcome {
    bool checked = false; // false when the index could not be used (it is made again then)
    bool rebuilt = false;
    std::size_t foldersListed = 0;
    std::size_t added = 0;
    std::size_t removed = 0;
};

class QuarantineIndex : public QuarantineChangeSink {
public:
    struct Options {
        std::filesystem::path file;
        std::chrono::milliseconds commitDelay{200};
        std::chrono::seconds checkInterval{60};
        std::chrono::seconds expiryInterval{3600};
        std::size_t expiryBatch = 2000;
    };

    explicit QuarantineIndex(Options options);
    ~QuarantineIndex() override;
    QuarantineIndex(const QuarantineIndex&) = delete;
    QuarantineIndex& operator=(const QuarantineIndex&) = delete;

    // Opens the index and starts the keeper's thread, whose first work is the check at start
    // (making the index from the files when it must) and the first expiry.
    void Start();
    // Commits what is pending and ends the thread; a check or expiry under way stops between steps.
    void Stop();

    // A message file the service just renamed into place in the open folder `folder`; read here
    // (its head, its times). The scanner's verdict passes its score.
    void Added(const MessagePlace& place, int folder, std::optional<double> score) override;
    // A message file the service just removed; committed before this returns.
    void Removed(const MessagePlace& place) override;
    void FolderRemoved(const std::string& account, const std::string& folder) override;
    void AccountRemoved(const std::string& account) override;
    // The scanner's score of a message already in place.
    void Scored(const MessagePlace& place, std::optional<double> score);

    // One check against the files now, on the calling thread (the keeper's own thread runs the
    // same at start and once a minute).
    CheckOutcome CheckNow();
    // The same unless a check or an expiry is under way: nullopt then.
    std::optional<CheckOutcome> CheckUnlessBusy();
    // Deletes the messages older than `days` days at `nowSeconds`; how many went.
    std::size_t ExpireNow(unsigned days, std::int64_t nowSeconds);

    // The writer, under the keeper's lock, with the transaction open; false when the index is
    // not open. The check and the expiry make their changes through it, a small step at a time.
    bool WithWriter(const std::function<void(korvane::quarantineindex::IndexWriter&)>& work);
    // Commits what is open; false when the index is damaged or the commit failed.
    bool CommitNow();
    // Whether the keeper is asked to stop (long work ends between its steps).
    bool Stopping() const;

private:
    void Run();
    // Opens the file (making it when missing); false when it cannot be used.
    bool OpenLocked(std::string& problem);
    // Throws the file away and starts an empty index; the next check fills it from the files.
    bool RecreateLocked(const std::string& why);
    void NoteFailureLocked(const char* what);
    bool CommitLocked();
    void Expire(std::int64_t nowSeconds);
    CheckOutcome CheckLocked();
    // Whether the index is open and a transaction is open on it.
    bool OpenTransactionLocked();
    struct Place {
        std::int64_t account = 0;
        std::int64_t folder = 0; // 0: none (or it could not be made)
    };
    Place PlaceLocked(const MessagePlace& place, bool create);
    void CommitSoonLocked();

    Options options_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<korvane::quarantineindex::IndexWriter> writer_;
    std::optional<std::chrono::steady_clock::time_point> pendingSince_;
    bool damaged_ = false;
    bool stopping_ = false;
    std::thread thread_;
    std::mutex checkMutex_; // one check or expiry at a time
};

// The index the service's changes go to (stores/QuarantineChanges.h) and the digest asks.
void SetActiveQuarantineIndex(QuarantineIndex* index);

// Checks the active index against the files now, so that a reader (the digest) finds in it every
// message that is there, hand-placed ones too; false when there is no active index or a check or
// expiry is under way already (the reader then reads the files).
bool CheckActiveQuarantineIndex();

// Makes an index the active one for as long as it lives.
class ActiveQuarantineIndex {
public:
    explicit ActiveQuarantineIndex(QuarantineIndex& index) { SetActiveQuarantineIndex(&index); }
    ~ActiveQuarantineIndex() { SetActiveQuarantineIndex(nullptr); }
    ActiveQuarantineIndex(const ActiveQuarantineIndex&) = delete;
    ActiveQuarantineIndex& operator=(const ActiveQuarantineIndex&) = delete;
};

} // namespace kvserver
