#include "UsedDigestLinks.h"

#include "KorvanePageModule.h"
#include "prefix/Prefix.h"

#include <openssl/evp.h>
#include <sqlite3.h>

#include <memory>

namespace korvane::web {

namespace {

using Statement = std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)>;

Statement Prepare(sqlite3* database, const char* sql)
{
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(database, sql, -1, &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        statement = nullptr;
    }
    return Statement(statement, &sqlite3_finalize);
}

std::string TokenHash(std::string_view token)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(token.data(), token.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        return {};
    return std::string(reinterpret_cast<const char*>(digest), length);
}

} // namespace

std::filesystem::path UsedDigestLinks::DefaultPath()
{
    return platform::prefix::PrefixFolder() / KV_PAGE_STATE_FOLDER / "used-digest-links.db";
}

UsedDigestLinks::UsedDigestLinks(std::filesystem::path file) : file_(std::move(file)) {}

UsedDigestLinks::~UsedDigestLinks() { sqlite3_close_v2(database_); }

bool UsedDigestLinks::OpenLocked()
{
    if (database_)
        return true;
    // kvweb install makes the state folder for the web account; a page host that runs as the
    // prefix's owner (no installation, as in a developer's prefix) may make it itself.
    std::error_code ignored;
    if (std::filesystem::create_directories(file_.parent_path(), ignored))
        std::filesystem::permissions(file_.parent_path(), std::filesystem::perms(02770), ignored);
    sqlite3* database = nullptr;
    if (sqlite3_open_v2(file_.c_str(), &database,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW,
                        nullptr) != SQLITE_OK) {
        sqlite3_close_v2(database);
        return false;
    }
    // Other page host processes may write at the same time: wait for them rather than fail.
    sqlite3_busy_timeout(database, 5000);
    const char* setup = "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                        "CREATE TABLE IF NOT EXISTS used_links (token_hash BLOB PRIMARY KEY, expires INTEGER NOT NULL);"
                        "CREATE INDEX IF NOT EXISTS used_links_expiry ON used_links (expires);";
    if (sqlite3_exec(database, setup, nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(database);
        return false;
    }
    database_ = database;
    return true;
}

LinkUse UsedDigestLinks::Use(std::string_view token, std::int64_t expires, std::int64_t now)
{
    const std::string hash = TokenHash(token);
    std::lock_guard lock(mutex_);
    if (hash.empty() || !OpenLocked())
        return LinkUse::Unavailable;
    if (const Statement prune = Prepare(database_, "DELETE FROM used_links WHERE expires < ?1")) {
        sqlite3_bind_int64(prune.get(), 1, now);
        sqlite3_step(prune.get()); // a failed prune only leaves old entries for the next time
    }
    // One statement decides: the row is there afterwards whoever inserted it, and only the
    // inserting statement changed a row.
    const Statement insert = Prepare(database_, "INSERT OR IGNORE INTO used_links (token_hash, expires) VALUES (?1, ?2)");
    if (!insert)
        return LinkUse::Unavailable;
    sqlite3_bind_blob(insert.get(), 1, hash.data(), static_cast<int>(hash.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert.get(), 2, expires);
    if (sqlite3_step(insert.get()) != SQLITE_DONE)
        return LinkUse::Unavailable;
    return sqlite3_changes(database_) == 1 ? LinkUse::First : LinkUse::AlreadyUsed;
}

std::optional<bool> UsedDigestLinks::WasUsed(std::string_view token)
{
    const std::string hash = TokenHash(token);
    std::lock_guard lock(mutex_);
    if (hash.empty() || !OpenLocked())
        return std::nullopt;
    const Statement select = Prepare(database_, "SELECT 1 FROM used_links WHERE token_hash = ?1");
    if (!select)
        return std::nullopt;
    sqlite3_bind_blob(select.get(), 1, hash.data(), static_cast<int>(hash.size()), SQLITE_TRANSIENT);
    const int step = sqlite3_step(select.get());
    if (step == SQLITE_ROW)
        return true;
    if (step == SQLITE_DONE)
        return false;
    return std::nullopt;
}

} // namespace korvane::web
