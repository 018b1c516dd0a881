#pragma once
// Find first / find next over one folder, in the order the file system lists it (never sorted).
#include "errors/ErrorCodes.h"

#include <chrono>
#include <dirent.h>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform::files {

namespace attribute {
inline constexpr std::uint32_t ReadOnly = 0x01;
inline constexpr std::uint32_t Hidden = 0x02;
inline constexpr std::uint32_t Directory = 0x10;
inline constexpr std::uint32_t Archive = 0x20;
inline constexpr std::uint32_t Normal = 0x80;
inline constexpr std::uint32_t Invalid = 0xFFFFFFFF;
} // namespace attribute

struct FindData {
    std::string name;
    bool isDirectory = false;
    // Filled only when the finder was asked for details.
    std::uint32_t attributes = 0;
    std::uint64_t size = 0;
    std::chrono::system_clock::time_point lastWriteTime;
};

enum class FindDetail {
    Full,          // name, kind, attributes, size and time
    NamesAndKinds, // name and kind only: no extra call per entry where the listing tells the kind
};

class FileFinder {
public:
    FileFinder();
    ~FileFinder();
    FileFinder(const FileFinder&) = delete;
    FileFinder& operator=(const FileFinder&) = delete;

    // `pattern` is a folder and a name pattern: "C:\Spam\jo\*.*". err::PathNotFound when the
    // folder is missing, err::FileNotFound when nothing matches.
    ErrorCode FindFirst(std::string_view pattern, FindData& data, FindDetail detail = FindDetail::Full);
    // err::NoMoreFiles after the last match.
    ErrorCode FindNext(FindData& data);
    void Close();

private:
    ErrorCode FindOne(FindData& data);
    bool Fill(const char* name, unsigned char type, FindData& data) const;

    std::unique_ptr<DIR, int (*)(DIR*)> directory_;
    std::string folder_;
    std::string pattern_;
    FindDetail detail_ = FindDetail::Full;
    bool atDriveRoot_ = false;
    bool exhausted_ = false;
};

// Attributes of a file or folder; attribute::Invalid with err::FileNotFound or err::PathNotFound
// when it does not exist.
ErrorCode GetFileAttributes(std::string_view windowsPath, std::uint32_t& attributes);

} // namespace platform::files
