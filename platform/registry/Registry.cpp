/*
 * Keeps registry keys in SQLite: a `keys` table of rows linked by `parent` and matched on a folded
 * name, and a `vals` table of values per key. Each Key method first checks the handle is open and
 * allows the operation, splits any path with SplitKeyPath, and then does its work inside
 * RunTransaction, read or write. Inside a transaction the key's row is checked to still exist,
 * since another handle may have deleted it, and paths are followed one component at a time by
 * Walk. CurrentChangeStamp gathers the local write count and the database and WAL file times so a
 * caller can tell whether the registry may have changed.
 */
#include "registry/Registry.h"

#include "prefix/Prefix.h"
#include "registry/RegistryDatabase.h"

#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <sqlite3.h>
#include <vector>

namespace platform::registry {

namespace {

using detail::FromSqlite;
using detail::RunTransaction;
using detail::Statement;
using detail::TransactionKind;

ErrorCode CheckAlive(sqlite3* db, std::int64_t id)
{
    Statement query(db, "SELECT 1 FROM keys WHERE id = ?1");
    const int result = query.Bind(1, id).Step();
    if (result == SQLITE_ROW)
        return err::Success;
    // No row means the key was deleted after this handle was opened, reported as KeyDeleted rather
    // than FileNotFound.
    return result == SQLITE_DONE ? err::KeyDeleted : FromSqlite(db, result);
}

ErrorCode FindChild(sqlite3* db, std::int64_t parent, std::string_view name, std::int64_t& child)
{
    Statement query(db, "SELECT id FROM keys WHERE parent = ?1 AND folded = ?2");
    // Children are matched on FoldName of the name, not on the name as written; the stored `name`
    // keeps the caller's spelling.
    const int result = query.Bind(1, parent).BindBlob(2, FoldName(name)).Step();
    if (result == SQLITE_ROW) {
        child = query.Integer(0);
        return err::Success;
    }
    return result == SQLITE_DONE ? err::FileNotFound : FromSqlite(db, result);
}

ErrorCode AddChild(sqlite3* db, std::int64_t parent, std::string_view name, std::int64_t& child)
{
    Statement insert(db, "INSERT INTO keys(parent, name, folded) VALUES(?1, ?2, ?3)");
    const int result = insert.Bind(1, parent).BindBlob(2, name).BindBlob(3, FoldName(name)).Step();
    if (result != SQLITE_DONE)
        return FromSqlite(db, result);
    // The new row's id becomes the parent for the next component when CreateSubKey adds several in
    // a row.
    child = sqlite3_last_insert_rowid(db);
    return err::Success;
}

// Follows the components from `start`; `found` is the last key reached and `depth` how many
// components were found.
ErrorCode Walk(sqlite3* db, std::int64_t start, const std::vector<std::string>& components,
               std::int64_t& found, std::size_t& depth)
{
    if (const ErrorCode code = CheckAlive(db, start); code != err::Success)
        return code;
    found = start;
    for (depth = 0; depth < components.size(); ++depth) {
        std::int64_t child = 0;
        // On a missing component `found` stays at the deepest existing key and `depth` at that
        // component's index; CreateSubKey resumes from there. For "A\B\C" with only A present,
        // found is A's id and depth is 1.
        if (const ErrorCode code = FindChild(db, found, components[depth], child); code != err::Success)
            return code;
        found = child;
    }
    return err::Success;
}

// Both root ids are fixed, so a root is recognised whatever path reached it.
bool IsRootId(std::int64_t id) { return id == detail::LocalMachineId || id == detail::ClassesRootId; }

ErrorCode HasSubKeys(sqlite3* db, std::int64_t id, bool& has)
{
    Statement query(db, "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1");
    const int result = query.Bind(1, id).Step();
    has = result == SQLITE_ROW;
    // Finding no child is still success, with `has` false.
    return (result == SQLITE_ROW || result == SQLITE_DONE) ? err::Success : FromSqlite(db, result);
}

ErrorCode Execute(sqlite3* db, const char* sql, std::int64_t id, bool flag)
{
    Statement statement(db, sql);
    // The flag is bound as ?2 for statements that use it; a statement without ?2 leaves it unused.
    const int result = statement.Bind(1, id).Bind(2, flag ? 1 : 0).Step();
    return result == SQLITE_DONE ? err::Success : FromSqlite(db, result);
}

// Deletes the keys below `id` and every value on the way, `id`'s own values included;
// `includeSelf` deletes the key `id` as well.
ErrorCode DeleteBelow(sqlite3* db, std::int64_t id, bool includeSelf)
{
    // The recursive set starts at `id` itself, so its own values go even when the key is kept.
    const char* deleteValues =
        "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM keys k JOIN sub ON k.parent = sub.id) "
        "DELETE FROM vals WHERE key IN (SELECT id FROM sub)";
    const char* deleteKeys =
        "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM keys k JOIN sub ON k.parent = sub.id) "
        "DELETE FROM keys WHERE id IN (SELECT id FROM sub) AND (?2 OR id != ?1)";
    // Values go first, while the keys table still links every descendant for the recursive walk.
    if (const ErrorCode code = Execute(db, deleteValues, id, includeSelf); code != err::Success)
        return code;
    return Execute(db, deleteKeys, id, includeSelf);
}

// Value sizes fit: SetValue refuses data over 0xffffffff bytes.
std::uint32_t ToSize(std::size_t size) { return static_cast<std::uint32_t>(size); }

} // namespace

Key Key::Root(RootKey root)
{
    const std::int64_t id = root == RootKey::LocalMachine ? detail::LocalMachineId : detail::ClassesRootId;
    // A root handle always has ReadWrite access; the key opened from it carries the caller's own
    // access.
    return Key(root, id, Access::ReadWrite, RootName(root));
}

ErrorCode Key::Open(RootKey root, std::string_view path, Access access, Key& key)
{
    return Root(root).OpenSubKey(path, access, key);
}

ErrorCode Key::Create(RootKey root, std::string_view path, Access access, Key& key, Disposition* disposition)
{
    return Root(root).CreateSubKey(path, access, key, disposition);
}

std::string Key::ChildPath(std::string_view path) const
{
    // "Parent" with "Child\" gives "Parent\Child": one trailing backslash is dropped, and an empty
    // path keeps this key's own path.
    std::string child = path_;
    if (!path.empty()) {
        child += '\\';
        child += path;
        if (child.back() == '\\')
            child.pop_back();
    }
    return child;
}

ErrorCode Key::OpenSubKey(std::string_view path, Access access, Key& key) const
{
    if (!IsOpen())
        return err::InvalidHandle;
    std::vector<std::string> components;
    if (const ErrorCode code = SplitKeyPath(path, components); code != err::Success)
        return code;
    std::int64_t found = 0;
    // A read transaction is enough, as nothing is written; an empty path reopens this key with the
    // new access.
    const ErrorCode code = RunTransaction(TransactionKind::Read, [&](sqlite3* db) {
        std::size_t depth = 0;
        return Walk(db, id_, components, found, depth);
    });
    if (code == err::Success)
        key = Key(root_, found, access, ChildPath(path));
    return code;
}

ErrorCode Key::CreateSubKey(std::string_view path, Access access, Key& key, Disposition* disposition) const
{
    if (!IsOpen())
        return err::InvalidHandle;
    std::vector<std::string> components;
    if (const ErrorCode code = SplitKeyPath(path, components); code != err::Success)
        return code;

    // Most creates find the key already there; only a missing key takes the write lock.
    std::int64_t found = 0;
    // Create needs no write access when the key already exists; only the write path below checks
    // CanWrite.
    ErrorCode code = RunTransaction(TransactionKind::Read, [&](sqlite3* db) {
        std::size_t depth = 0;
        return Walk(db, id_, components, found, depth);
    });
    bool created = false;
    if (code == err::FileNotFound) {
        if (!CanWrite())
            return err::AccessDenied;
        code = RunTransaction(TransactionKind::Write, [&](sqlite3* db) {
            std::size_t depth = 0;
            // The path is walked again under the write lock, since another writer may have made
            // some or all of it since the read; a full match returns Success with `created` false,
            // so the disposition says OpenedExisting.
            ErrorCode walked = Walk(db, id_, components, found, depth);
            if (walked != err::FileNotFound)
                return walked;
            for (; depth < components.size(); ++depth) {
                // Each added key becomes the parent of the next, building the missing tail of the
                // path in one transaction.
                if (const ErrorCode added = AddChild(db, found, components[depth], found); added != err::Success)
                    return added;
            }
            created = true;
            return err::Success;
        });
    }
    if (code != err::Success)
        return code;
    key = Key(root_, found, access, ChildPath(path));
    if (disposition)
        *disposition = created ? Disposition::CreatedNew : Disposition::OpenedExisting;
    return err::Success;
}

ErrorCode Key::QueryValue(std::string_view name, ValueType* type, void* data, std::uint32_t* size) const
{
    if (!IsOpen())
        return err::InvalidHandle;
    if (!CanQuery())
        return err::AccessDenied;
    // Data without a size has no length to copy into.
    if (data && !size)
        return err::InvalidParameter;
    if (const ErrorCode code = CheckValueName(name); code != err::Success)
        return code;
    return RunTransaction(TransactionKind::Read, [&](sqlite3* db) {
        if (const ErrorCode code = CheckAlive(db, id_); code != err::Success)
            return code;
        Statement query(db, "SELECT type, data FROM vals WHERE key = ?1 AND folded = ?2");
        const int result = query.Bind(1, id_).BindBlob(2, FoldName(name)).Step();
        if (result == SQLITE_DONE)
            return err::FileNotFound;
        if (result != SQLITE_ROW)
            return FromSqlite(db, result);
        const std::string bytes = query.Blob(1);
        if (type)
            *type = static_cast<ValueType>(query.Integer(0));
        // Without a size only the type is asked for.
        if (!size)
            return err::Success;
        const std::uint32_t offered = *size;
        *size = ToSize(bytes.size());
        if (!data)
            return err::Success;
        if (bytes.size() > offered)
            return err::MoreData;
        std::memcpy(data, bytes.data(), bytes.size());
        return err::Success;
    });
}

ErrorCode Key::QueryString(std::string_view name, std::uint32_t bufferBytes, std::string& text) const
{
    // A buffer too small for the value gives MoreData from QueryValue and `text` is left
    // unchanged.
    std::string buffer(bufferBytes, '\0');
    ValueType type = ValueType::None;
    std::uint32_t size = bufferBytes;
    const ErrorCode code = QueryValue(name, &type, buffer.data(), &size);
    if (code != err::Success)
        return code;
    if (type != ValueType::String && type != ValueType::ExpandString)
        return err::UnsupportedType;
    buffer.resize(size);
    // The text ends at the first NUL: a stored "abc" plus NUL, size 4, gives "abc"; with no NUL
    // the whole value is kept.
    text = buffer.substr(0, buffer.find('\0'));
    return err::Success;
}

ErrorCode Key::QueryDword(std::string_view name, std::uint32_t& value) const
{
    unsigned char bytes[4] = {};
    ValueType type = ValueType::None;
    std::uint32_t size = sizeof bytes;
    const ErrorCode code = QueryValue(name, &type, bytes, &size);
    if (code != err::Success)
        return code;
    // Anything but exactly four bytes of type Dword is refused, even a value that would fit.
    if (type != ValueType::Dword || size != sizeof bytes)
        return err::UnsupportedType;
    value = DwordFromBytes(bytes);
    return err::Success;
}

std::uint32_t DwordFromBytes(const unsigned char (&bytes)[4])
{
    // Little-endian: {0x78, 0x56, 0x34, 0x12} gives 0x12345678. The top byte is widened first so
    // shifting 0x80 or more by 24 stays in unsigned arithmetic.
    return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

ErrorCode Key::SetValue(std::string_view name, ValueType type, std::string_view data) const
{
    if (!IsOpen())
        return err::InvalidHandle;
    if (!CanWrite())
        return err::AccessDenied;
    if (const ErrorCode code = CheckValueName(name); code != err::Success)
        return code;
    if (data.size() > 0xffffffffu)
        return err::InvalidParameter;
    return RunTransaction(TransactionKind::Write, [&](sqlite3* db) {
        if (const ErrorCode code = CheckAlive(db, id_); code != err::Success)
            return code;
        // An overwritten value keeps its place in the enumeration order and its original name.
        Statement upsert(db,
            "INSERT INTO vals(key, name, folded, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
            "ON CONFLICT(key, folded) DO UPDATE SET type = excluded.type, data = excluded.data");
        const int result = upsert.Bind(1, id_)
                               .BindBlob(2, name)
                               .BindBlob(3, FoldName(name))
                               .Bind(4, static_cast<std::int64_t>(type))
                               .BindBlob(5, data)
                               .Step();
        return result == SQLITE_DONE ? err::Success : FromSqlite(db, result);
    });
}

ErrorCode Key::SetString(std::string_view name, std::string_view text) const
{
    std::string data(text);
    // The NUL goes into the stored data, so QueryString can cut at it.
    data.push_back('\0');
    return SetValue(name, ValueType::String, data);
}

ErrorCode Key::SetDword(std::string_view name, std::uint32_t value) const
{
    // Same little-endian order DwordFromBytes reads.
    const char bytes[4] = {static_cast<char>(value & 0xff), static_cast<char>((value >> 8) & 0xff),
                           static_cast<char>((value >> 16) & 0xff), static_cast<char>((value >> 24) & 0xff)};
    return SetValue(name, ValueType::Dword, std::string_view(bytes, sizeof bytes));
}

ErrorCode Key::DeleteValue(std::string_view name) const
{
    if (!IsOpen())
        return err::InvalidHandle;
    if (!CanWrite())
        return err::AccessDenied;
    if (const ErrorCode code = CheckValueName(name); code != err::Success)
        return code;
    return RunTransaction(TransactionKind::Write, [&](sqlite3* db) {
        if (const ErrorCode code = CheckAlive(db, id_); code != err::Success)
            return code;
        Statement remove(db, "DELETE FROM vals WHERE key = ?1 AND folded = ?2");
        const int result = remove.Bind(1, id_).BindBlob(2, FoldName(name)).Step();
        if (result != SQLITE_DONE)
            return FromSqlite(db, result);
        // Deleting a value that was not there changes no row and reports FileNotFound.
        return sqlite3_changes(db) == 0 ? err::FileNotFound : err::Success;
    });
}

ErrorCode Key::EnumValue(std::uint32_t index, std::uint32_t nameBufferChars, std::string& name, ValueType* type,
                         void* data, std::uint32_t* size) const
{
    if (!IsOpen())
        return err::InvalidHandle;
    if (!CanEnumerate())
        return err::AccessDenied;
    if (data && !size)
        return err::InvalidParameter;
    return RunTransaction(TransactionKind::Read, [&](sqlite3* db) {
        if (const ErrorCode code = CheckAlive(db, id_); code != err::Success)
            return code;
        // Values enumerate in insertion order (by row id); an index past the last row gives
        // NoMoreItems.
        Statement query(db, "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY id LIMIT 1 OFFSET ?2");
        const int result = query.Bind(1, id_).Bind(2, index).Step();
        if (result == SQLITE_DONE)
            return err::NoMoreItems;
        if (result != SQLITE_ROW)
            return FromSqlite(db, result);
        std::string found = query.Blob(0);
        // The buffer must hold the name plus a terminator: "Run" needs 4 characters, so 3 gives
        // MoreData before any data is touched.
        if (found.size() + 1 > nameBufferChars)
            return err::MoreData;
        const std::string bytes = query.Blob(2);
        if (size) {
            const std::uint32_t offered = *size;
            *size = ToSize(bytes.size());
            // As in QueryValue, *size is already updated when MoreData is returned.
            if (data && bytes.size() > offered)
                return err::MoreData;
            if (data)
                std::memcpy(data, bytes.data(), bytes.size());
        }
        if (type)
            *type = static_cast<ValueType>(query.Integer(1));
        name = std::move(found);
        return err::Success;
    });
}

ErrorCode Key::EnumSubKey(std::uint32_t index, std::uint32_t nameBufferChars, std::string& name) const
{
    if (!IsOpen())
        return err::InvalidHandle;
    if (!CanEnumerate())
        return err::AccessDenied;
    return RunTransaction(TransactionKind::Read, [&](sqlite3* db) {
        if (const ErrorCode code = CheckAlive(db, id_); code != err::Success)
            return code;
        // Subkeys enumerate in folded-name order, so the order of creation does not matter.
        Statement query(db, "SELECT name FROM keys WHERE parent = ?1 ORDER BY folded LIMIT 1 OFFSET ?2");
        const int result = query.Bind(1, id_).Bind(2, index).Step();
        if (result == SQLITE_DONE)
            return err::NoMoreItems;
        if (result != SQLITE_ROW)
            return FromSqlite(db, result);
        std::string found = query.Blob(0);
        if (found.size() + 1 > nameBufferChars)
            return err::MoreData;
        name = std::move(found);
        return err::Success;
    });
}

// Finds the key below this one that a delete names, in one write transaction, and hands it to
// `remove`; a root key is never deleted.
ErrorCode Key::DeleteKeyAt(std::string_view path,
                           const std::function<ErrorCode(sqlite3*, std::int64_t target, bool isSelf)>& remove) const
{
    if (!IsOpen())
        return err::InvalidHandle;
    if (!CanWrite())
        return err::AccessDenied;
    std::vector<std::string> components;
    if (const ErrorCode code = SplitKeyPath(path, components); code != err::Success)
        return code;
    return RunTransaction(TransactionKind::Write, [&](sqlite3* db) {
        std::int64_t target = 0;
        std::size_t depth = 0;
        if (const ErrorCode code = Walk(db, id_, components, target, depth); code != err::Success)
            return code;
        // The target is checked after the walk, so an empty path on a root handle is refused too.
        if (IsRootId(target))
            return err::AccessDenied;
        // An empty path names this key itself, passed on as isSelf.
        return remove(db, target, components.empty());
    });
}

ErrorCode Key::DeleteSubKey(std::string_view path) const
{
    return DeleteKeyAt(path, [](sqlite3* db, std::int64_t target, bool) {
        bool hasSubKeys = false;
        if (const ErrorCode code = HasSubKeys(db, target, hasSubKeys); code != err::Success)
            return code;
        // Only a key with no subkeys is deleted, together with its values; an empty path deletes
        // the opened key itself.
        return hasSubKeys ? err::AccessDenied : DeleteBelow(db, target, true);
    });
}

ErrorCode Key::DeleteTree(std::string_view path) const
{
    // With a path the target goes with everything below it; with an empty path this key stays and
    // only its values and subkeys go.
    return DeleteKeyAt(path, [](sqlite3* db, std::int64_t target, bool isSelf) { return DeleteBelow(db, target, !isSelf); });
}

ChangeStamp CurrentChangeStamp()
{
    ChangeStamp stamp;
    // The local count can show this process's own writes even when the file times are too coarse
    // to move.
    stamp.localWrites = detail::LocalWriteCount();
    const std::filesystem::path database = prefix::RegistryDatabasePath();
    stamp.prefix = database.string();
    struct stat info {};
    if (::stat(database.c_str(), &info) == 0)
        stamp.databaseNanos = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    // SQLite keeps recent commits in the "-wal" file beside the database, so its time and size
    // change on writes the main file has not yet received.
    const std::string wal = stamp.prefix + "-wal";
    if (::stat(wal.c_str(), &info) == 0) {
        stamp.walNanos = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
        stamp.walBytes = static_cast<std::int64_t>(info.st_size);
    }
    return stamp;
}

} // namespace platform::registry
