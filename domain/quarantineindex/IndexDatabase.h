#pragma once
// The quarantine index's SQLite file, `quarantine-index.db` in the prefix: one row per message file
// of the quarantine (account, address folder, message id, dates, sender, subject, size, the
// scanner's score), with a trigram full-text index over sender and subject.
//
// Who may reach it: the filtering service (root) alone writes it; the group `korvane` (the page
// host) reads it, as it reads the registry: the file and SQLite's -wal and -shm are 0640, never
// group-writable, since the pages trust what it says about whose message is whose. Readers open
// it read-only. The files of the quarantine stay the one truth: the index can always be thrown
// away and made again from them.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace korvane::quarantineindex {

// <prefix>/quarantine-index.db
std::filesystem::path IndexDatabasePath();

// One prepared statement; an empty one (prepare failed) steps to its error.
class Statement {
public:
    Statement() = default;
    Statement(sqlite3* db, std::string_view sql);
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool Prepared() const { return statement_ != nullptr; }
    Statement& Bind(int index, std::int64_t value);
    Statement& Bind(int index, std::string_view text);
    Statement& BindBlob(int index, std::string_view bytes);
    Statement& Bind(int index, std::optional<double> value);
    // SQLITE_ROW, SQLITE_DONE or an error.
    int Step();
    // Steps to the end; the result of the last step (SQLITE_DONE when all went well).
    int Run();
    // Ready to run again with new values.
    void Reset();

    std::int64_t Integer(int column) const;
    std::string Text(int column) const;
    std::optional<double> OptionalReal(int column) const;

private:
    sqlite3_stmt* statement_ = nullptr;
    int prepareResult_ = 0;
};

// A connection: read-write for the filtering service, read-only for everyone else.
class Database {
public:
    enum class Mode { Write, Read };

    Database() = default;
    ~Database();
    Database(Database&& other) noexcept;
    Database& operator=(Database&& other) noexcept;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // The writer makes the file when it is missing (0640, in the shared group), turns on WAL and
    // lays out the tables. A reader only opens what is there. nullopt when it cannot be opened;
    // `problem` says why.
    static std::optional<Database> Open(const std::filesystem::path& file, Mode mode, std::string& problem);

    sqlite3* Handle() const { return db_; }
    // Runs statements without results; the SQLite result code.
    int Execute(const char* sql);
    std::string ErrorText() const;
    // The file as it was when opened: a reader whose file was replaced (a rebuild) opens again.
    const std::filesystem::path& File() const { return file_; }
    std::uint64_t Inode() const { return inode_; }

private:
    sqlite3* db_ = nullptr;
    std::filesystem::path file_;
    std::uint64_t inode_ = 0;
};

// The layout's version: a file of another version is made again from the files.
inline constexpr std::int64_t SchemaVersion = 1;

// Whether a result code says that the file is damaged (or not a database at all).
bool IsDamage(int result);

// What the index says about itself, in its table `meta`.
struct IndexState {
    std::int64_t schema = 0;
    std::string root;             // the quarantine root (MailPath) it holds, as configured
    std::uint64_t rootDevice = 0; // and that folder's identity
    std::uint64_t rootInode = 0;
    std::int64_t rootChanged = -1; // its change time (ns) when last listed; -1: list it again
    unsigned codePage = 0;         // the code page its texts were converted with
    bool ready = false;            // false while it is being made from the files
    std::int64_t checked = 0;      // when the last check against the files ended (ns since the epoch)
};

std::optional<IndexState> ReadIndexState(sqlite3* db);
bool WriteIndexState(sqlite3* db, const IndexState& state);

// An SQL function kv_contains(text, needle): whether `needle` (already in lower case) occurs in
// `text` with ASCII letters compared without case, byte by byte, as the pages always searched.
bool AddSearchFunction(sqlite3* db);

} // namespace korvane::quarantineindex
