#pragma once
// The index's rows as the filtering service changes them. One writer, never used by two threads
// at once (the service's keeper holds it under its lock); its changes go into the transaction the
// keeper opens and commits.
#include "domain/quarantineindex/IndexDatabase.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvane::quarantineindex {

// A folder as the kernel knows it when it is listed. Its change time moves whenever an entry inside
// is added, removed or renamed, and unlike the modification time nobody can set it back.
struct FolderIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t changed = -1; // ns since the epoch; -1: unknown, list it again

    bool operator==(const FolderIdentity& other) const = default;
};

// The two views of an account folder: its address folders' messages, as every account's pages
// see them, and (for the administrator's folder alone) the files directly in it.
enum class AccountKind : std::int64_t { Addresses = 0, Administrator = 1 };

struct IndexedAccount {
    std::int64_t id = 0;
    std::string name;
    AccountKind kind = AccountKind::Addresses;
    FolderIdentity identity;
};

struct IndexedFolder {
    std::int64_t id = 0;
    std::string name; // "" for the administrator's own folder
    FolderIdentity identity;
};

// One message file: what a header line shows of it, and what the digest and expiry need.
struct IndexedMessage {
    std::string file;      // its name in the folder
    std::string messageId; // the name without extension
    std::int64_t written = 0; // last-write time, seconds since the epoch
    std::int64_t arrived = 0; // change time when it came in (ns since the epoch): the rename into the folder
    std::uint64_t size = 0;
    std::string sender;  // as the pages show it (UTF-8)
    std::string subject; // likewise, cut as a header line cuts it
    std::optional<double> score; // the scanner's, once it has one
};

// A file of a folder as the index holds it.
struct IndexedFile {
    std::int64_t row = 0;
    std::string file;
};

// A message old enough to expire, and where it lies.
struct AgedMessage {
    std::int64_t row = 0;
    std::string account;
    AccountKind kind = AccountKind::Addresses;
    std::string folder;
    std::string file;
    std::int64_t written = 0;
};

class IndexWriter {
public:
    explicit IndexWriter(Database database) : db_(std::move(database)) {}

    sqlite3* Handle() const { return db_.Handle(); }
    const Database& Connection() const { return db_; }
    // The result of the last failed call (SQLITE_OK when none failed); damage is IsDamage of it.
    int LastFailure() const { return failure_; }
    std::string LastFailureText() const { return failureText_; }
    void ClearFailure() { failure_ = 0; }

    bool Begin();
    bool Commit();
    void Rollback();
    bool InTransaction() const { return inTransaction_; }

    std::optional<IndexState> State();
    bool SetState(const IndexState& state);

    std::vector<IndexedAccount> Accounts();
    // The account's row, made when missing and `create`; 0 when there is none.
    std::int64_t AccountId(const std::string& name, AccountKind kind, bool create);
    bool SetAccountIdentity(std::int64_t account, const FolderIdentity& identity);
    // Removes up to `limit` of the account's messages; true when none are left (then the account
    // and its folders go too).
    bool RemoveAccount(std::int64_t account, std::size_t limit);

    std::vector<IndexedFolder> Folders(std::int64_t account);
    std::int64_t FolderId(std::int64_t account, const std::string& name, bool create);
    bool SetFolderIdentity(std::int64_t folder, const FolderIdentity& identity);
    // Removes up to `limit` of the folder's messages; true when none are left (then the folder goes too).
    bool RemoveFolder(std::int64_t folder, std::size_t limit);

    // Adds the message, or updates the row of that file; a score already there stays unless a
    // new one is given.
    bool Put(std::int64_t account, std::int64_t folder, const IndexedMessage& message);
    // Removes the row of that file; true also when there was none.
    bool Remove(std::int64_t folder, const std::string& file);
    bool RemoveRow(std::int64_t row);
    bool SetScore(std::int64_t folder, const std::string& file, std::optional<double> score);
    std::vector<IndexedFile> Files(std::int64_t folder);
    bool Holds(std::int64_t folder, const std::string& file);
    // The oldest messages written before `seconds`, at most `limit`.
    std::vector<AgedMessage> WrittenBefore(std::int64_t seconds, std::size_t limit);
    std::int64_t MessageCount();

private:
    bool Failed(int result);
    bool SetIdentity(const char* table, std::int64_t id, const FolderIdentity& identity);
    // Removes up to `limit` messages whose `column` (account or folder) is `id`; true when that
    // was the last of them.
    bool RemoveSomeMessages(const char* column, std::int64_t id, std::size_t limit);
    Statement& Cached(int slot, const char* sql);

    Database db_;
    bool inTransaction_ = false;
    int failure_ = 0;
    std::string failureText_;
    std::vector<Statement> cache_;
};

} // namespace korvane::quarantineindex
