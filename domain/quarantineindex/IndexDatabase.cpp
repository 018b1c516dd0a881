/*
 * Opens the quarantine index's SQLite file and lays it out. Database::Open makes the file for the
 * writer and turns on WAL. On first use it creates the schema, whose triggers keep the trigram
 * table and each account's message count in step with `messages`. A reader only checks that a meta
 * table is there. Statement wraps one prepared statement; a failed prepare turns into the error of
 * every Step. ReadIndexState and WriteIndexState keep the index's description of itself as
 * name/value rows in meta. Both open modes also need AddSearchFunction to register kv_contains.
 */
#include "domain/quarantineindex/IndexDatabase.h"

#include "ascii/Ascii.h"
#include "prefix/Prefix.h"
#include "prefix/PrefixModes.h"

#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane::quarantineindex {

namespace {

// A connection waits up to ten seconds on a lock held by another before a step returns busy.
constexpr int BusyTimeoutMs = 10000;
// Each reader keeps a small cache: the page host has a connection per thread and a memory bound.
constexpr const char* ReaderSetup = "PRAGMA cache_size=-2048; PRAGMA temp_store=MEMORY; PRAGMA query_only=1;";
// Changes come in groups and a lost group is found again from the files, so a commit need not
// reach the disk before the next one: WAL with synchronous=NORMAL.
constexpr const char* WriterSetup = "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA temp_store=MEMORY;";

// The date sorts by the minute a page shows, ties by message id. The trigram index keeps no
// positions: a search asks it for one trigram of the text (its rarest) and checks each row found.
// Accounts and folders carry the identity they had when they were last listed (device, inode,
// change time in ns; -1: list again). An account row of kind 1 is the administrator's folder seen
// as the administrator sees it: its files directly, in the one folder named "".
const char* const SchemaSql = R"sql(
CREATE TABLE meta(name TEXT PRIMARY KEY, value) WITHOUT ROWID;
CREATE TABLE accounts(
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL,
    kind INTEGER NOT NULL DEFAULT 0,
    device INTEGER NOT NULL DEFAULT 0,
    inode INTEGER NOT NULL DEFAULT 0,
    changed INTEGER NOT NULL DEFAULT -1,
    messages INTEGER NOT NULL DEFAULT 0,
    UNIQUE(name, kind));
CREATE TABLE folders(
    id INTEGER PRIMARY KEY,
    account INTEGER NOT NULL,
    name TEXT NOT NULL,
    device INTEGER NOT NULL DEFAULT 0,
    inode INTEGER NOT NULL DEFAULT 0,
    changed INTEGER NOT NULL DEFAULT -1,
    UNIQUE(account, name));
CREATE TABLE messages(
    id INTEGER PRIMARY KEY,
    account INTEGER NOT NULL,
    folder INTEGER NOT NULL,
    file TEXT NOT NULL,
    message TEXT NOT NULL,
    written INTEGER NOT NULL,
    minute INTEGER NOT NULL,
    arrived INTEGER NOT NULL,
    size INTEGER NOT NULL,
    sender TEXT NOT NULL COLLATE NOCASE,
    subject TEXT NOT NULL COLLATE NOCASE,
    score REAL);
CREATE UNIQUE INDEX messages_by_file ON messages(folder, file);
CREATE INDEX messages_by_id ON messages(account, message);
CREATE INDEX messages_by_date ON messages(account, minute, message);
CREATE INDEX messages_by_sender ON messages(account, sender, message);
CREATE INDEX messages_by_subject ON messages(account, subject, message);
CREATE INDEX messages_by_age ON messages(written);
CREATE INDEX messages_by_arrival ON messages(account, arrived);
CREATE VIRTUAL TABLE message_text USING fts5(sender, subject, content='messages', content_rowid='id', tokenize='trigram', detail=none);
CREATE TRIGGER message_added AFTER INSERT ON messages BEGIN
    INSERT INTO message_text(rowid, sender, subject) VALUES (new.id, new.sender, new.subject);
    UPDATE accounts SET messages = messages + 1 WHERE id = new.account;
END;
CREATE TRIGGER message_removed AFTER DELETE ON messages BEGIN
    INSERT INTO message_text(message_text, rowid, sender, subject) VALUES ('delete', old.id, old.sender, old.subject);
    UPDATE accounts SET messages = messages - 1 WHERE id = old.account;
END;
CREATE TRIGGER message_changed AFTER UPDATE OF sender, subject ON messages BEGIN
    INSERT INTO message_text(message_text, rowid, sender, subject) VALUES ('delete', old.id, old.sender, old.subject);
    INSERT INTO message_text(rowid, sender, subject) VALUES (new.id, new.sender, new.subject);
END;
)sql";

bool HasTable(sqlite3* db, const char* name)
{
    // A failed prepare makes Step return an error, so such a failure reads as no table.
    Statement query(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
    query.Bind(1, std::string_view(name));
    return query.Step() == SQLITE_ROW;
}

int CreateSchema(sqlite3* db)
{
    // BEGIN IMMEDIATE takes the write lock before anything is created. The tables and the schema
    // version then land in one transaction, so a file never holds a meta table without the rest of
    // the layout; Open takes meta as the sign of a laid-out file.
    int result = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (result != SQLITE_OK)
        return result;
    result = sqlite3_exec(db, SchemaSql, nullptr, nullptr, nullptr);
    if (result == SQLITE_OK) {
        IndexState state;
        state.schema = SchemaVersion;
        // WriteIndexState reports only a bool, so the connection's last error code is taken as the
        // result.
        result = WriteIndexState(db, state) ? SQLITE_OK : sqlite3_errcode(db);
    }
    if (result != SQLITE_OK) {
        // Any failure rolls back everything made here, leaving the file without a meta table.
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return result;
    }
    return sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

// The file is made by us, not by SQLite: written by its owner only, read by the shared group.
// SQLite gives -wal and -shm the same owner and mode.
void CreateFileIfMissing(const std::filesystem::path& file)
{
    // O_EXCL makes the open fail when the file exists, so an existing file's mode is never
    // touched. O_NOFOLLOW refuses a symlink at the path. Mode 0600 keeps the new file private
    // until ApplySharedMode sets the shared mode. Any failure returns silently; the stat in Open
    // then reports a missing file.
    const int fd = ::open(file.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    ::close(fd);
    platform::prefix::ApplySharedMode(file, platform::prefix::RegistryFileMode);
}

std::int64_t ToInteger(const std::string& text)
{
    std::int64_t value = 0;
    // The result is ignored: empty or unparsable text leaves `value` at 0, and characters after
    // the digits are not read.
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// kv_contains(text, needle): `needle` is in lower case already.
void Contains(sqlite3_context* context, int, sqlite3_value** values)
{
    // Both arguments are read as blobs, so the bytes come without text conversion. A NULL argument
    // gives a null pointer and zero size.
    const auto* text = static_cast<const char*>(sqlite3_value_blob(values[0]));
    const auto* needle = static_cast<const char*>(sqlite3_value_blob(values[1]));
    const std::size_t textSize = static_cast<std::size_t>(sqlite3_value_bytes(values[0]));
    const std::size_t needleSize = static_cast<std::size_t>(sqlite3_value_bytes(values[1]));
    // An empty needle matches anything, even a NULL text.
    if (needleSize == 0) {
        sqlite3_result_int(context, 1);
        return;
    }
    if (!text || !needle || needleSize > textSize) {
        sqlite3_result_int(context, 0);
        return;
    }
    // Only the text's bytes are lowered; the needle is compared as given, so an upper-case needle
    // byte never matches. Text "SenDer" with needle "nde" matches at offset 2.
    const char first = needle[0];
    for (std::size_t at = 0; at + needleSize <= textSize; ++at) {
        if (platform::ascii::ToLower(text[at]) != first)
            continue;
        std::size_t i = 1;
        while (i < needleSize && platform::ascii::ToLower(text[at + i]) == needle[i])
            ++i;
        if (i == needleSize) {
            sqlite3_result_int(context, 1);
            return;
        }
    }
    sqlite3_result_int(context, 0);
}

} // namespace

std::filesystem::path IndexDatabasePath() { return platform::prefix::PrefixFolder() / "quarantine-index.db"; }

Statement::Statement(sqlite3* db, std::string_view sql)
    : prepareResult_(sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &statement_, nullptr))
{
    if (prepareResult_ != SQLITE_OK) {
        sqlite3_finalize(statement_);
        statement_ = nullptr;
    }
}

Statement::~Statement() { sqlite3_finalize(statement_); }

Statement::Statement(Statement&& other) noexcept : statement_(other.statement_), prepareResult_(other.prepareResult_)
{
    // The moved-from statement is left null, so its destructor's finalize does nothing.
    other.statement_ = nullptr;
}

Statement& Statement::operator=(Statement&& other) noexcept
{
    if (this != &other) {
        sqlite3_finalize(statement_);
        statement_ = other.statement_;
        prepareResult_ = other.prepareResult_;
        other.statement_ = nullptr;
    }
    return *this;
}

Statement& Statement::Bind(int index, std::int64_t value)
{
    sqlite3_bind_int64(statement_, index, value);
    return *this;
}

Statement& Statement::Bind(int index, std::string_view text)
{
    // An empty text binds as text, never as NULL.
    sqlite3_bind_text64(statement_, index, text.empty() ? "" : text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    return *this;
}

Statement& Statement::BindBlob(int index, std::string_view bytes)
{
    // A non-null pointer makes an empty view bind as a zero-length blob, not NULL.
    // SQLITE_TRANSIENT has SQLite copy the bytes, so the view need not outlive the bind.
    sqlite3_bind_blob64(statement_, index, bytes.empty() ? "" : bytes.data(), bytes.size(), SQLITE_TRANSIENT);
    return *this;
}

Statement& Statement::Bind(int index, std::optional<double> value)
{
    if (value)
        sqlite3_bind_double(statement_, index, *value);
    else
        sqlite3_bind_null(statement_, index);
    return *this;
}

// Without a statement, Step returns the prepare's error, or SQLITE_ERROR when none was recorded,
// as for a default-constructed Statement.
int Statement::Step() { return statement_ ? sqlite3_step(statement_) : (prepareResult_ ? prepareResult_ : SQLITE_ERROR); }

int Statement::Run()
{
    int result = Step();
    while (result == SQLITE_ROW)
        result = Step();
    return result;
}

void Statement::Reset()
{
    if (!statement_)
        return;
    sqlite3_reset(statement_);
    // Bindings are cleared too, so any parameter not bound again is NULL on the next run.
    sqlite3_clear_bindings(statement_);
}

std::int64_t Statement::Integer(int column) const { return sqlite3_column_int64(statement_, column); }

std::string Statement::Text(int column) const
{
    // The text pointer is fetched before the byte count, the order SQLite needs for the count to
    // describe that text. A NULL column gives an empty string.
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    const int size = sqlite3_column_bytes(statement_, column);
    return bytes ? std::string(bytes, static_cast<std::size_t>(size)) : std::string();
}

std::optional<double> Statement::OptionalReal(int column) const
{
    if (sqlite3_column_type(statement_, column) == SQLITE_NULL)
        return std::nullopt;
    return sqlite3_column_double(statement_, column);
}

Database::~Database() { sqlite3_close_v2(db_); }

Database::Database(Database&& other) noexcept : db_(other.db_), file_(std::move(other.file_)), inode_(other.inode_)
{
    // The moved-from connection is left null, so its sqlite3_close_v2 in the destructor does
    // nothing.
    other.db_ = nullptr;
}

Database& Database::operator=(Database&& other) noexcept
{
    if (this != &other) {
        sqlite3_close_v2(db_);
        db_ = other.db_;
        file_ = std::move(other.file_);
        inode_ = other.inode_;
        other.db_ = nullptr;
    }
    return *this;
}

std::optional<Database> Database::Open(const std::filesystem::path& file, Mode mode, std::string& problem)
{
    // SQLITE_OPEN_CREATE is never passed, so only this call can make a missing file, and only for
    // the writer.
    if (mode == Mode::Write)
        CreateFileIfMissing(file);
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) {
        problem = std::string("cannot find it: ") + std::strerror(errno);
        return std::nullopt;
    }
    Database opened;
    opened.file_ = file;
    // The inode found here is what Inode() reports later, for IndexReader::Current to compare with
    // whatever file is then at the path.
    opened.inode_ = status.st_ino;
    const int flags = (mode == Mode::Write ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOMUTEX |
                      SQLITE_OPEN_NOFOLLOW;
    int result = sqlite3_open_v2(file.c_str(), &opened.db_, flags, nullptr);
    if (result != SQLITE_OK) {
        // A failed open may still leave a handle that carries the error text. The destructor of
        // `opened` closes it.
        problem = opened.db_ ? opened.ErrorText() : "out of memory";
        return std::nullopt;
    }
    sqlite3_busy_timeout(opened.db_, BusyTimeoutMs);
    // With extended result codes off, every result the connection returns is a primary code.
    sqlite3_extended_result_codes(opened.db_, 0);
    if (mode == Mode::Read) {
        // The reader setup's result is not checked. The search function and the meta table are
        // checked, so an empty file or one that holds no index is refused.
        opened.Execute(ReaderSetup);
        if (!AddSearchFunction(opened.db_) || !HasTable(opened.db_, "meta")) {
            problem = "it holds no index";
            return std::nullopt;
        }
        return opened;
    }
    // -wal and -shm stay when the writer closes: a reader that may not write the prefix cannot
    // make them, but reads through them when they are there.
    int persistWal = 1;
    sqlite3_file_control(opened.db_, "main", SQLITE_FCNTL_PERSIST_WAL, &persistWal);
    result = opened.Execute(WriterSetup);
    // The schema is laid out only when meta is missing. A file with another schema version in meta
    // is opened as it stands.
    if (result == SQLITE_OK && !HasTable(opened.db_, "meta"))
        result = CreateSchema(opened.db_);
    if (result == SQLITE_OK && !AddSearchFunction(opened.db_))
        result = SQLITE_ERROR;
    if (result != SQLITE_OK) {
        problem = opened.ErrorText();
        return std::nullopt;
    }
    return opened;
}

int Database::Execute(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }

std::string Database::ErrorText() const { return db_ ? sqlite3_errmsg(db_) : "not open"; }

bool IsDamage(int result)
{
    // Masking to the low byte keeps the check working for extended codes too, so
    // SQLITE_CORRUPT_VTAB counts as damage.
    const int primary = result & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB || primary == SQLITE_FORMAT;
}

std::optional<IndexState> ReadIndexState(sqlite3* db)
{
    Statement query(db, "SELECT name, value FROM meta");
    if (!query.Prepared())
        return std::nullopt;
    IndexState state;
    int result = SQLITE_ROW;
    // Names not listed are ignored, and names not present keep IndexState's defaults. A step error
    // part-way returns nullopt rather than a partial state.
    while ((result = query.Step()) == SQLITE_ROW) {
        const std::string name = query.Text(0), value = query.Text(1);
        if (name == "schema")
            state.schema = ToInteger(value);
        else if (name == "root")
            state.root = value;
        else if (name == "rootDevice")
            state.rootDevice = static_cast<std::uint64_t>(ToInteger(value));
        else if (name == "rootInode")
            state.rootInode = static_cast<std::uint64_t>(ToInteger(value));
        else if (name == "rootChanged")
            state.rootChanged = ToInteger(value);
        else if (name == "codePage")
            state.codePage = static_cast<unsigned>(ToInteger(value));
        else if (name == "ready")
            state.ready = value == "1";
        else if (name == "checked")
            state.checked = ToInteger(value);
    }
    if (result != SQLITE_DONE)
        return std::nullopt;
    return state;
}

bool WriteIndexState(sqlite3* db, const IndexState& state)
{
    // INSERT OR REPLACE overwrites the earlier row of each name. Every value is stored as text,
    // `ready` as "1" or "0", which ReadIndexState compares exactly.
    Statement write(db, "INSERT OR REPLACE INTO meta(name, value) VALUES (?1, ?2)");
    const std::pair<const char*, std::string> values[] = {
        {"schema", std::to_string(state.schema)},
        {"root", state.root},
        {"rootDevice", std::to_string(state.rootDevice)},
        {"rootInode", std::to_string(state.rootInode)},
        {"rootChanged", std::to_string(state.rootChanged)},
        {"codePage", std::to_string(state.codePage)},
        {"ready", state.ready ? "1" : "0"},
        {"checked", std::to_string(state.checked)},
    };
    for (const auto& [name, value] : values) {
        // One prepared statement serves every row, so it is reset and rebound each time. When the
        // prepare failed, Run returns its error and the write reports false at the first row.
        write.Reset();
        write.Bind(1, std::string_view(name)).Bind(2, std::string_view(value));
        if (write.Run() != SQLITE_DONE)
            return false;
    }
    return true;
}

bool AddSearchFunction(sqlite3* db)
{
    // Functions are registered per connection, so every Open adds kv_contains to its own handle.
    // DETERMINISTIC lets SQLite treat a call with the same arguments as giving the same result.
    // INNOCUOUS allows the function where only innocuous functions may run.
    return sqlite3_create_function_v2(db, "kv_contains", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                      &Contains, nullptr, nullptr, nullptr) == SQLITE_OK;
}

} // namespace korvane::quarantineindex
