#pragma once
// The SQLite file behind the registry: one connection per thread and process, a transaction per
// registry call, and the mapping of SQLite's failures onto Windows codes.
#include "errors/ErrorCodes.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace platform::registry::detail {

// Ids of the two root keys; they are rows of the key table like any other key.
inline constexpr std::int64_t LocalMachineId = 1;
inline constexpr std::int64_t ClassesRootId = 2;

class Statement {
public:
    Statement(sqlite3* db, const char* sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    int PrepareResult() const { return prepareResult_; }
    Statement& Bind(int index, std::int64_t value);
    Statement& BindBlob(int index, std::string_view bytes);
    // SQLITE_ROW, SQLITE_DONE or an error.
    int Step();
    std::int64_t Integer(int column) const;
    std::string Blob(int column) const;

private:
    sqlite3_stmt* statement_ = nullptr;
    int prepareResult_;
};

enum class TransactionKind { Read, Write };

// Runs `work` inside one transaction on this thread's connection. `work` returns a code: success
// commits, anything else rolls back. SQLite failures inside `work` are reported by returning
// FromSqlite(...) of them.
ErrorCode RunTransaction(TransactionKind kind, const std::function<ErrorCode(sqlite3*)>& work);

ErrorCode FromSqlite(sqlite3* db, int result);

// Write transactions this process has committed.
std::uint64_t LocalWriteCount();

} // namespace platform::registry::detail
