#pragma once
// Files opened with Windows's access and share modes. Share modes hold between every process
// that opens files through this class: an open that denies all takes the exclusive whole-file
// lock; any other takes the shared one and marks what it does and what it denies with
// open-file-description locks on bytes far beyond any real data.
#include "errors/ErrorCodes.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::files {

enum class FileAccess { Read = 1, Write = 2, ReadWrite = 3 };

// What other opens may do while this one is open.
enum class FileShare { None = 0, Read = 1, Write = 2, ReadWrite = 3 };

enum class FileDisposition {
    CreateNew,
    CreateAlways,
    OpenExisting,
    OpenAlways,
    TruncateExisting,
    AppendAlways, // as OpenAlways, and every write goes to the end, even with other writers
};

// What identifies a file's content without reading it: the file (device and inode), its size, its
// last-write time and the time its content or attributes last changed (which no caller can set),
// to the nanosecond.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t writtenSeconds = 0;
    std::int64_t writtenNanoseconds = 0;
    std::int64_t changedSeconds = 0;
    std::int64_t changedNanoseconds = 0;
    bool operator==(const FileIdentity&) const = default;
};

class FolderHandle;

class File {
public:
    File() = default;
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // err::SharingViolation (32) when another open's access or share mode conflicts with this one.
    // A file that the open makes is 0660 whatever the umask; one that was there keeps its mode.
    static ErrorCode Open(std::string_view windowsPath, FileAccess access, FileShare share,
                          FileDisposition disposition, File& file);
    static ErrorCode OpenLinux(const std::string& linuxPath, FileAccess access, FileShare share,
                               FileDisposition disposition, File& file);
    // A file of a folder held open, by its name there as spelled.
    static ErrorCode OpenIn(const FolderHandle& folder, const std::string& name, FileAccess access, FileShare share,
                            FileDisposition disposition, File& file);

    // The identity of the regular file of that name in a folder held open, links followed as an
    // open follows them, without opening it; false for anything else, or nothing of that name.
    static bool IdentityIn(const FolderHandle& folder, const std::string& name, FileIdentity& identity);

    // Reads up to `size` bytes; `read` is 0 at the end of the file.
    ErrorCode Read(void* buffer, std::size_t size, std::size_t& read);
    ErrorCode ReadToEnd(std::string& contents);
    // Writes every byte or fails.
    ErrorCode Write(std::string_view data);
    ErrorCode SeekToEnd();
    ErrorCode Size(std::uint64_t& size) const;
    ErrorCode LastWriteTime(std::chrono::system_clock::time_point& time) const;
    // The last-write time as it was when the file was opened, without asking again.
    std::chrono::system_clock::time_point LastWriteTimeAtOpen() const { return writtenAtOpen_; }
    // The identity as it was when the file was opened, without asking again.
    const FileIdentity& IdentityAtOpen() const { return identityAtOpen_; }
    void Close();
    bool IsOpen() const { return fd_ >= 0; }

private:
    explicit File(int fd) : fd_(fd) {}
    static ErrorCode OpenRelative(int folderFd, const std::string& path, FileAccess access, FileShare share,
                                 FileDisposition disposition, File& file);
    int fd_ = -1;
    std::chrono::system_clock::time_point writtenAtOpen_;
    FileIdentity identityAtOpen_;
};

// A folder held open so that the files in it are looked at and opened by name, without walking
// the folder's whole path each time.
class FolderHandle {
public:
    FolderHandle() = default;
    ~FolderHandle();
    FolderHandle(FolderHandle&& other) noexcept;
    FolderHandle& operator=(FolderHandle&& other) noexcept;
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;

    static ErrorCode Open(const std::string& linuxPath, FolderHandle& folder);
    bool IsOpen() const { return fd_ >= 0; }
    void Close();

private:
    friend class File;
    int fd_ = -1;
};

} // namespace platform::files
