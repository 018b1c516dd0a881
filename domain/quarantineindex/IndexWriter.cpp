/*
 * Runs the index's SQLite statements over the accounts, folders and messages tables for the
 * filtering service. The statements run for every message are prepared once and kept by slot; the
 * rest are prepared on each call. Every SQLite result goes through Failed, which keeps the last
 * failure's code and text for LastFailure but never stops later calls. Begin, Commit and Rollback
 * track a single open transaction. Removing an account or folder works in batches of `limit`
 * messages, so callers repeat the call until it returns true.
 */
#include "domain/quarantineindex/IndexWriter.h"

#include <sqlite3.h>

namespace korvane::quarantineindex {

namespace {

// The statements the service runs for every message, prepared once.
enum Slot {
    // Each slot indexes cache_, and SlotCount sizes it, so a new slot must go before SlotCount.
    PutSlot,
    RemoveSlot,
    AccountIdSlot,
    AddAccountSlot,
    FolderIdSlot,
    AddFolderSlot,
    HoldsSlot,
    SlotCount,
};

// Reads device, inode and change time from three consecutive columns starting at `first`. Device
// and inode are stored as signed integers and cast back here.
FolderIdentity IdentityOf(const Statement& row, int first)
{
    return {static_cast<std::uint64_t>(row.Integer(first)), static_cast<std::uint64_t>(row.Integer(first + 1)),
            row.Integer(first + 2)};
}

// The minute a page shows the date in (floor, also before 1970).
std::int64_t MinuteOf(std::int64_t seconds) { return seconds >= 0 ? seconds / 60 : -((-seconds + 59) / 60); }

} // namespace

// OK, DONE and ROW count as success. Any other code overwrites the kept failure with the
// connection's current error text, and stays until ClearFailure. Returns true on failure.
bool IndexWriter::Failed(int result)
{
    if (result == SQLITE_OK || result == SQLITE_DONE || result == SQLITE_ROW)
        return false;
    failure_ = result;
    failureText_ = db_.ErrorText();
    return true;
}

// cache_ is sized only once, when still empty, so the references handed out stay valid. Reset lets
// the same prepared statement be bound and stepped again. A caller must finish with the returned
// statement before asking for the same slot again.
Statement& IndexWriter::Cached(int slot, const char* sql)
{
    if (cache_.empty())
        cache_.resize(SlotCount);
    Statement& statement = cache_[static_cast<std::size_t>(slot)];
    if (!statement.Prepared())
        statement = Statement(db_.Handle(), sql);
    statement.Reset();
    return statement;
}

// A second Begin inside an open transaction does nothing, so there is no nesting. BEGIN IMMEDIATE
// takes the write lock here rather than at the first write.
bool IndexWriter::Begin()
{
    if (inTransaction_)
        return true;
    if (Failed(db_.Execute("BEGIN IMMEDIATE")))
        return false;
    inTransaction_ = true;
    return true;
}

bool IndexWriter::Commit()
{
    if (!inTransaction_)
        return true;
    // After a failed COMMIT the transaction is rolled back, so the flag is cleared and the
    // connection is not left with an open transaction.
    if (Failed(db_.Execute("COMMIT"))) {
        Rollback();
        return false;
    }
    inTransaction_ = false;
    return true;
}

void IndexWriter::Rollback()
{
    // ROLLBACK's own result is not passed to Failed, so a preceding COMMIT failure stays as
    // LastFailure.
    if (inTransaction_)
        db_.Execute("ROLLBACK");
    inTransaction_ = false;
}

std::optional<IndexState> IndexWriter::State()
{
    // On nullopt this records the connection's current error code; if that code is OK or DONE,
    // nothing is recorded.
    auto state = ReadIndexState(db_.Handle());
    if (!state)
        Failed(sqlite3_errcode(db_.Handle()));
    return state;
}

bool IndexWriter::SetState(const IndexState& state)
{
    return !Failed(WriteIndexState(db_.Handle(), state) ? SQLITE_OK : sqlite3_errcode(db_.Handle()));
}

// Ordered by id. A failing step ends the loop, leaves the accounts read so far and records the
// failure.
std::vector<IndexedAccount> IndexWriter::Accounts()
{
    Statement query(db_.Handle(), "SELECT id, name, kind, device, inode, changed FROM accounts ORDER BY id");
    std::vector<IndexedAccount> accounts;
    int result = SQLITE_ROW;
    while ((result = query.Step()) == SQLITE_ROW)
        accounts.push_back({query.Integer(0), query.Text(1), static_cast<AccountKind>(query.Integer(2)), IdentityOf(query, 3)});
    Failed(result);
    return accounts;
}

// Looks up by name and kind together, so one name can have both an Addresses row and an
// Administrator row. Returns 0 when the account is absent and `create` is false, and also when a
// step fails.
std::int64_t IndexWriter::AccountId(const std::string& name, AccountKind kind, bool create)
{
    Statement& find = Cached(AccountIdSlot, "SELECT id FROM accounts WHERE name = ?1 AND kind = ?2");
    find.Bind(1, std::string_view(name)).Bind(2, static_cast<std::int64_t>(kind));
    const int found = find.Step();
    if (found == SQLITE_ROW)
        return find.Integer(0);
    if (Failed(found) || !create)
        return 0;
    Statement& add = Cached(AddAccountSlot, "INSERT INTO accounts(name, kind) VALUES (?1, ?2)");
    add.Bind(1, std::string_view(name)).Bind(2, static_cast<std::int64_t>(kind));
    if (Failed(add.Run()))
        return 0;
    return sqlite3_last_insert_rowid(db_.Handle());
}

bool IndexWriter::SetIdentity(const char* table, std::int64_t id, const FolderIdentity& identity)
{
    // The table name is pasted into the SQL; the only callers pass the literals "accounts" and
    // "folders".
    Statement update(db_.Handle(), std::string("UPDATE ") + table + " SET device = ?2, inode = ?3, changed = ?4 WHERE id = ?1");
    update.Bind(1, id)
        .Bind(2, static_cast<std::int64_t>(identity.device))
        .Bind(3, static_cast<std::int64_t>(identity.inode))
        .Bind(4, identity.changed);
    return !Failed(update.Run());
}

bool IndexWriter::SetAccountIdentity(std::int64_t account, const FolderIdentity& identity)
{
    return SetIdentity("accounts", account, identity);
}

bool IndexWriter::RemoveSomeMessages(const char* column, std::int64_t id, std::size_t limit)
{
    // Returns true when fewer than `limit` rows went. For example, with limit 500 and exactly 500
    // messages, the first call deletes 500 and returns false; the next deletes 0 and returns true.
    // A failure also returns false, and only LastFailure tells the two apart.
    Statement remove(db_.Handle(), std::string("DELETE FROM messages WHERE id IN (SELECT id FROM messages WHERE ") + column +
                                       " = ?1 LIMIT ?2)");
    remove.Bind(1, id).Bind(2, static_cast<std::int64_t>(limit));
    if (Failed(remove.Run()))
        return false;
    return static_cast<std::size_t>(sqlite3_changes(db_.Handle())) < limit;
}

bool IndexWriter::RemoveAccount(std::int64_t account, std::size_t limit)
{
    // The folders and the account row are deleted only once the last batch is done. If deleting
    // the folders fails, the account row is not touched.
    if (!RemoveSomeMessages("account", account, limit))
        return false;
    Statement folders(db_.Handle(), "DELETE FROM folders WHERE account = ?1");
    folders.Bind(1, account);
    Statement self(db_.Handle(), "DELETE FROM accounts WHERE id = ?1");
    self.Bind(1, account);
    return !Failed(folders.Run()) && !Failed(self.Run());
}

std::vector<IndexedFolder> IndexWriter::Folders(std::int64_t account)
{
    Statement query(db_.Handle(), "SELECT id, name, device, inode, changed FROM folders WHERE account = ?1 ORDER BY id");
    query.Bind(1, account);
    std::vector<IndexedFolder> folders;
    int result = SQLITE_ROW;
    while ((result = query.Step()) == SQLITE_ROW)
        folders.push_back({query.Integer(0), query.Text(1), IdentityOf(query, 2)});
    Failed(result);
    return folders;
}

// Works like AccountId, keyed on account and folder name.
std::int64_t IndexWriter::FolderId(std::int64_t account, const std::string& name, bool create)
{
    Statement& find = Cached(FolderIdSlot, "SELECT id FROM folders WHERE account = ?1 AND name = ?2");
    find.Bind(1, account).Bind(2, std::string_view(name));
    const int found = find.Step();
    if (found == SQLITE_ROW)
        return find.Integer(0);
    if (Failed(found) || !create)
        return 0;
    Statement& add = Cached(AddFolderSlot, "INSERT INTO folders(account, name) VALUES (?1, ?2)");
    add.Bind(1, account).Bind(2, std::string_view(name));
    if (Failed(add.Run()))
        return 0;
    return sqlite3_last_insert_rowid(db_.Handle());
}

bool IndexWriter::SetFolderIdentity(std::int64_t folder, const FolderIdentity& identity)
{
    return SetIdentity("folders", folder, identity);
}

bool IndexWriter::RemoveFolder(std::int64_t folder, std::size_t limit)
{
    if (!RemoveSomeMessages("folder", folder, limit))
        return false;
    Statement self(db_.Handle(), "DELETE FROM folders WHERE id = ?1");
    self.Bind(1, folder);
    return !Failed(self.Run());
}

bool IndexWriter::Put(std::int64_t account, std::int64_t folder, const IndexedMessage& message)
{
    // Upserts on (folder, file), so re-listing a file updates its row instead of adding one. The
    // coalesce keeps the stored score when the new one is null. ?11, the minute, sits between
    // written and arrived in the column list.
    Statement& put = Cached(PutSlot,
                            "INSERT INTO messages(account, folder, file, message, written, minute, arrived, size, sender, subject, score) "
                            "VALUES (?1, ?2, ?3, ?4, ?5, ?11, ?6, ?7, ?8, ?9, ?10) "
                            "ON CONFLICT(folder, file) DO UPDATE SET message = excluded.message, written = excluded.written, "
                            "minute = excluded.minute, arrived = excluded.arrived, size = excluded.size, sender = excluded.sender, "
                            "subject = excluded.subject, score = coalesce(excluded.score, score)");
    // Bind 11 is MinuteOf, a floor division by 60 that also holds before 1970: written 59 gives
    // minute 0, and written -61 gives -((61+59)/60) = -2.
    put.Bind(1, account)
        .Bind(2, folder)
        .Bind(3, std::string_view(message.file))
        .Bind(4, std::string_view(message.messageId))
        .Bind(5, message.written)
        .Bind(6, message.arrived)
        .Bind(7, static_cast<std::int64_t>(message.size))
        .Bind(8, std::string_view(message.sender))
        .Bind(9, std::string_view(message.subject))
        .Bind(10, message.score)
        .Bind(11, MinuteOf(message.written));
    return !Failed(put.Run());
}

bool IndexWriter::Remove(std::int64_t folder, const std::string& file)
{
    Statement& remove = Cached(RemoveSlot, "DELETE FROM messages WHERE folder = ?1 AND file = ?2");
    remove.Bind(1, folder).Bind(2, std::string_view(file));
    return !Failed(remove.Run());
}

bool IndexWriter::RemoveRow(std::int64_t row)
{
    Statement remove(db_.Handle(), "DELETE FROM messages WHERE id = ?1");
    remove.Bind(1, row);
    return !Failed(remove.Run());
}

bool IndexWriter::SetScore(std::int64_t folder, const std::string& file, std::optional<double> score)
{
    // Unlike Put, this writes the given score even when it is empty.
    Statement update(db_.Handle(), "UPDATE messages SET score = ?3 WHERE folder = ?1 AND file = ?2");
    update.Bind(1, folder).Bind(2, std::string_view(file)).Bind(3, score);
    return !Failed(update.Run());
}

std::vector<IndexedFile> IndexWriter::Files(std::int64_t folder)
{
    // The rows come in no particular order.
    Statement query(db_.Handle(), "SELECT id, file FROM messages WHERE folder = ?1");
    query.Bind(1, folder);
    std::vector<IndexedFile> files;
    int result = SQLITE_ROW;
    while ((result = query.Step()) == SQLITE_ROW)
        files.push_back({query.Integer(0), query.Text(1)});
    Failed(result);
    return files;
}

// A failed step returns false just as a missing row does; only LastFailure tells them apart.
bool IndexWriter::Holds(std::int64_t folder, const std::string& file)
{
    Statement& query = Cached(HoldsSlot, "SELECT 1 FROM messages WHERE folder = ?1 AND file = ?2");
    query.Bind(1, folder).Bind(2, std::string_view(file));
    const int result = query.Step();
    Failed(result);
    return result == SQLITE_ROW;
}

std::vector<AgedMessage> IndexWriter::WrittenBefore(std::int64_t seconds, std::size_t limit)
{
    // INDEXED BY forces messages_by_age, so the oldest rows come first without a sort. The inner
    // joins leave out messages whose folder or account row is missing.
    Statement query(db_.Handle(),
                    "SELECT m.id, a.name, a.kind, f.name, m.file, m.written FROM messages m INDEXED BY messages_by_age "
                    "JOIN folders f ON f.id = m.folder JOIN accounts a ON a.id = m.account "
                    "WHERE m.written < ?1 ORDER BY m.written LIMIT ?2");
    query.Bind(1, seconds).Bind(2, static_cast<std::int64_t>(limit));
    std::vector<AgedMessage> aged;
    int result = SQLITE_ROW;
    while ((result = query.Step()) == SQLITE_ROW)
        aged.push_back({query.Integer(0), query.Text(1), static_cast<AccountKind>(query.Integer(2)), query.Text(3),
                        query.Text(4), query.Integer(5)});
    Failed(result);
    return aged;
}

std::int64_t IndexWriter::MessageCount()
{
    // Sums the accounts' messages column rather than counting message rows; coalesce gives 0 when
    // there are no accounts. A failed step also gives 0.
    Statement query(db_.Handle(), "SELECT coalesce(sum(messages), 0) FROM accounts");
    const int result = query.Step();
    Failed(result);
    return result == SQLITE_ROW ? query.Integer(0) : 0;
}

} // namespace korvane::quarantineindex
