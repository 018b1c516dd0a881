#pragma once
// The registry: keys and typed values kept in the prefix's registry.db and shared by every
// process of the system. Each call is one short transaction; outcomes are Windows error codes.
#include "registry/RegistryPath.h"
#include "errors/ErrorCodes.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

struct sqlite3;

namespace platform::registry {

enum class ValueType : std::uint32_t {
    None = 0,
    String = 1,       // REG_SZ, stored with its NUL
    ExpandString = 2, // REG_EXPAND_SZ
    Binary = 3,       // REG_BINARY
    Dword = 4,        // REG_DWORD, little-endian
    MultiString = 7,  // REG_MULTI_SZ
    Qword = 11,       // REG_QWORD
};

enum class Access {
    QueryValue, // query values only
    Read,       // query and enumerate
    Write,      // set and delete values, create and delete subkeys
    ReadWrite,
};

enum class Disposition { CreatedNew, OpenedExisting };

// An open key. Holding one locks nothing: another process may delete the key, and every call on
// the handle then fails with err::KeyDeleted.
class Key {
public:
    Key() = default;

    static Key Root(RootKey root);
    static ErrorCode Open(RootKey root, std::string_view path, Access access, Key& key);
    // Creates every missing key along the path.
    static ErrorCode Create(RootKey root, std::string_view path, Access access, Key& key,
                            Disposition* disposition = nullptr);

    ErrorCode OpenSubKey(std::string_view path, Access access, Key& key) const;
    ErrorCode CreateSubKey(std::string_view path, Access access, Key& key,
                           Disposition* disposition = nullptr) const;

    // Copies the value's bytes into `data` when it holds `*size` bytes, else fails with
    // err::MoreData and leaves `data` alone; either way `*size` becomes the value's size.
    // With `data` null only the type and size are reported.
    ErrorCode QueryValue(std::string_view name, ValueType* type, void* data, std::uint32_t* size) const;
    // A REG_SZ or REG_EXPAND_SZ value read through a buffer of `bufferBytes` bytes (its NUL
    // included), as the text up to its first NUL. `text` is untouched on failure.
    ErrorCode QueryString(std::string_view name, std::uint32_t bufferBytes, std::string& text) const;
    ErrorCode QueryDword(std::string_view name, std::uint32_t& value) const;

    ErrorCode SetValue(std::string_view name, ValueType type, std::string_view data) const;
    ErrorCode SetString(std::string_view name, std::string_view text) const; // adds the NUL
    ErrorCode SetDword(std::string_view name, std::uint32_t value) const;
    ErrorCode DeleteValue(std::string_view name) const;

    // Values in the order they were first set. A name that does not fit `nameBufferChars`
    // (with its NUL) gives err::MoreData; past the last value err::NoMoreItems.
    ErrorCode EnumValue(std::uint32_t index, std::uint32_t nameBufferChars, std::string& name,
                        ValueType* type = nullptr, void* data = nullptr, std::uint32_t* size = nullptr) const;
    // Subkeys in order of their names, without case.
    ErrorCode EnumSubKey(std::uint32_t index, std::uint32_t nameBufferChars, std::string& name) const;

    // Deletes a subkey that has no subkeys of its own.
    ErrorCode DeleteSubKey(std::string_view path) const;
    // Deletes a subkey with everything below it; an empty path deletes this key's values and
    // subkeys but keeps the key.
    ErrorCode DeleteTree(std::string_view path) const;

    bool IsOpen() const { return id_ != 0; }
    void Close() { id_ = 0; }
    const std::string& Path() const { return path_; }

private:
    Key(RootKey root, std::int64_t id, Access access, std::string path)
        : root_(root), id_(id), access_(access), path_(std::move(path)) {}

    bool CanQuery() const { return access_ != Access::Write; }
    bool CanEnumerate() const { return access_ == Access::Read || access_ == Access::ReadWrite; }
    bool CanWrite() const { return access_ == Access::Write || access_ == Access::ReadWrite; }
    std::string ChildPath(std::string_view path) const;
    ErrorCode DeleteKeyAt(std::string_view path,
                          const std::function<ErrorCode(sqlite3*, std::int64_t target, bool isSelf)>& remove) const;

    RootKey root_ = RootKey::LocalMachine;
    std::int64_t id_ = 0;
    Access access_ = Access::Read;
    std::string path_;
};

// A REG_DWORD's four stored bytes, little-endian, as a number.
std::uint32_t DwordFromBytes(const unsigned char (&bytes)[4]);

// Changes whenever the registry may have changed: a write committed by this process, or a change
// of the database files by any process, or another prefix. Far cheaper than a transaction: caches
// of settings compare it instead of reading again.
struct ChangeStamp {
    std::uint64_t localWrites = 0;
    std::string prefix;
    std::int64_t databaseNanos = -1, walNanos = -1, walBytes = -1;
    bool operator==(const ChangeStamp&) const = default;
};
ChangeStamp CurrentChangeStamp();

} // namespace platform::registry
