#include "registry/RegistryDatabase.h"

#include <atomic>

#include "prefix/Prefix.h"
#include "prefix/PrefixModes.h"
#include "errors/LastError.h"

#include <cerrno>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

namespace platform::registry::detail {

namespace {

constexpr int BusyTimeoutMs = 30000;

const char* const SchemaSql = R"sql(
CREATE TABLE IF NOT EXISTS keys(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    parent INTEGER NOT NULL,
    name BLOB NOT NULL,
    folded BLOB NOT NULL,
    UNIQUE(parent, folded));
CREATE TABLE IF NOT EXISTS vals(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    key INTEGER NOT NULL,
    name BLOB NOT NULL,
    folded BLOB NOT NULL,
    type INTEGER NOT NULL,
    data BLOB NOT NULL,
    UNIQUE(key, folded));
INSERT OR IGNORE INTO keys(id, parent, name, folded) VALUES
    (1, 0, 'HKEY_LOCAL_MACHINE', 'hkey_local_machine'),
    (2, 0, 'HKEY_CLASSES_ROOT', 'hkey_classes_root');
)sql";

// Key ids come from AUTOINCREMENT so that a deleted key's id is never given to a new key: a
// handle to a deleted key must not silently reach its successor.

bool SchemaExists(sqlite3* db)
{
    Statement query(db, "SELECT count(*) FROM sqlite_master WHERE type='table' AND name IN ('keys','vals')");
    return query.PrepareResult() == SQLITE_OK && query.Step() == SQLITE_ROW && query.Integer(0) == 2;
}

ErrorCode CreateSchema(sqlite3* db)
{
    // journal_mode cannot change inside a transaction; it persists in the file once set.
    sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    int result = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (result != SQLITE_OK)
        return FromSqlite(db, result);
    result = sqlite3_exec(db, SchemaSql, nullptr, nullptr, nullptr);
    if (result != SQLITE_OK) {
        const ErrorCode code = FromSqlite(db, result);
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return code;
    }
    result = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    return result == SQLITE_OK ? err::Success : FromSqlite(db, result);
}

// The file is created by us, not by SQLite: written by its owner only, read by the shared group
// (the web object reads the settings), nothing for others. SQLite gives -wal and -shm the same.
void CreateDatabaseFileIfMissing(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    ::close(fd);
    prefix::ApplySharedMode(path, prefix::RegistryFileMode);
}

class ThreadConnection {
public:
    ~ThreadConnection()
    {
        if (db_ && owner_ == ::getpid())
            sqlite3_close_v2(db_);
    }

    ErrorCode Get(sqlite3*& db)
    {
        const std::string path = prefix::RegistryDatabasePath().string();
        if (db_ && (owner_ != ::getpid() || path != path_))
            Forget();
        if (!db_) {
            const ErrorCode code = Open(path);
            if (code != err::Success)
                return code;
        }
        db = db_;
        return err::Success;
    }

private:
    void Forget()
    {
        // A connection inherited through fork() belongs to the parent: never touch it here.
        if (owner_ == ::getpid())
            sqlite3_close_v2(db_);
        db_ = nullptr;
    }

    ErrorCode Open(const std::string& path)
    {
        if (const ErrorCode code = prefix::EnsurePrefixFolder(); code != err::Success)
            return code;
        CreateDatabaseFileIfMissing(path);
        sqlite3* db = nullptr;
        const int result = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
        if (result != SQLITE_OK) {
            const ErrorCode code = db ? FromSqlite(db, result) : err::NotEnoughMemory;
            sqlite3_close_v2(db);
            return code;
        }
        sqlite3_busy_timeout(db, BusyTimeoutMs);
        // -wal and -shm stay when the last writer closes: a reader that may not write the folder
        // (the web account) cannot make them, but reads through them when they are there.
        int persistWal = 1;
        sqlite3_file_control(db, "main", SQLITE_FCNTL_PERSIST_WAL, &persistWal);
        // A configuration write that returned must survive a power cut.
        sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
        if (!SchemaExists(db)) {
            if (const ErrorCode code = CreateSchema(db); code != err::Success) {
                sqlite3_close_v2(db);
                return code;
            }
        }
        db_ = db;
        path_ = path;
        owner_ = ::getpid();
        return err::Success;
    }

    sqlite3* db_ = nullptr;
    std::string path_;
    pid_t owner_ = 0;
};

thread_local ThreadConnection threadConnection;

} // namespace

Statement::Statement(sqlite3* db, const char* sql)
    : prepareResult_(sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr))
{
}

Statement::~Statement() { sqlite3_finalize(statement_); }

Statement& Statement::Bind(int index, std::int64_t value)
{
    sqlite3_bind_int64(statement_, index, value);
    return *this;
}

Statement& Statement::BindBlob(int index, std::string_view bytes)
{
    // A zero-length blob must still bind as a blob, not as NULL.
    sqlite3_bind_blob64(statement_, index, bytes.empty() ? "" : bytes.data(), bytes.size(), SQLITE_TRANSIENT);
    return *this;
}

int Statement::Step() { return statement_ ? sqlite3_step(statement_) : prepareResult_; }

std::int64_t Statement::Integer(int column) const { return sqlite3_column_int64(statement_, column); }

std::string Statement::Blob(int column) const
{
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement_, column));
    const int size = sqlite3_column_bytes(statement_, column);
    return bytes ? std::string(bytes, static_cast<std::size_t>(size)) : std::string();
}

ErrorCode FromSqlite(sqlite3* db, int result)
{
    switch (result & 0xff) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE: return err::Success;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH: return err::AccessDenied;
    case SQLITE_CANTOPEN: {
        const int systemErrno = db ? sqlite3_system_errno(db) : 0;
        return (systemErrno == EACCES || systemErrno == EPERM) ? err::AccessDenied : err::CantOpen;
    }
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
    case SQLITE_FORMAT: return err::BadDatabase;
    case SQLITE_FULL: return err::DiskFull;
    case SQLITE_NOMEM: return err::NotEnoughMemory;
    case SQLITE_TOOBIG: return err::InvalidParameter;
    default: return err::RegistryIoFailed;
    }
}

std::atomic<std::uint64_t> localWrites{0};

ErrorCode RunTransaction(TransactionKind kind, const std::function<ErrorCode(sqlite3*)>& work)
{
    sqlite3* db = nullptr;
    if (const ErrorCode code = threadConnection.Get(db); code != err::Success)
        return code;
    const char* begin = kind == TransactionKind::Write ? "BEGIN IMMEDIATE" : "BEGIN";
    if (const int result = sqlite3_exec(db, begin, nullptr, nullptr, nullptr); result != SQLITE_OK)
        return FromSqlite(db, result);
    const ErrorCode code = work(db);
    if (code != err::Success) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return code;
    }
    if (const int result = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr); result != SQLITE_OK) {
        const ErrorCode commitCode = FromSqlite(db, result);
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return commitCode;
    }
    if (kind == TransactionKind::Write)
        localWrites.fetch_add(1, std::memory_order_release);
    return err::Success;
}

std::uint64_t LocalWriteCount() { return localWrites.load(std::memory_order_acquire); }

} // namespace platform::registry::detail
