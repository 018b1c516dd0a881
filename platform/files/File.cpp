#include "files/File.h"

#include "files/FileErrors.h"
#include "files/FileTimes.h"
#include "files/PathTranslation.h"
#include "errors/LastError.h"
#include "prefix/PrefixModes.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::files {

namespace {

// One byte per fact, far past any real data so that no other locking meets them. The order lets
// the usual opens mark and check their bytes with one call each.
constexpr off_t ShareLockBase = 0x7FFFFFFF00000000LL;
enum ShareByte : unsigned { HasRead = 0, DeniesRead = 1, DeniesWrite = 2, HasWrite = 3, ByteCount = 4 };
using ByteSet = unsigned; // bit n stands for byte n

bool Has(FileAccess access, FileAccess bit) { return (static_cast<int>(access) & static_cast<int>(bit)) != 0; }
bool Allows(FileShare share, FileShare bit) { return (static_cast<int>(share) & static_cast<int>(bit)) != 0; }

ByteSet Bit(ShareByte byte) { return 1u << byte; }

// Runs `action(first, count)` for every run of consecutive bytes in the set.
template <class Action>
bool ForEachRun(ByteSet bytes, Action action)
{
    for (unsigned first = 0; first < ByteCount;) {
        if (!(bytes & (1u << first))) {
            ++first;
            continue;
        }
        unsigned end = first;
        while (end < ByteCount && (bytes & (1u << end)))
            ++end;
        if (!action(first, end - first))
            return false;
        first = end;
    }
    return true;
}

struct flock LockOf(short type, unsigned first, unsigned count)
{
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = ShareLockBase + first;
    lock.l_len = count;
    return lock;
}

bool Mark(int fd, ByteSet bytes)
{
    return ForEachRun(bytes, [fd](unsigned first, unsigned count) {
        struct flock lock = LockOf(F_RDLCK, first, count);
        return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
    });
}

// Whether another open file description holds any of the bytes.
bool OthersHold(int fd, ByteSet bytes)
{
    return !ForEachRun(bytes, [fd](unsigned first, unsigned count) {
        struct flock lock = LockOf(F_WRLCK, first, count);
        return ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type == F_UNLCK;
    });
}

// An open that denies everything conflicts with every other open: it takes the file's exclusive
// whole-file lock, which needs no write access and one call. Every other open holds the shared
// whole-file lock, then marks its bytes and checks for conflicting marks: two such opens racing
// may both be refused, but never both admitted.
ErrorCode ApplyShareMode(int fd, FileAccess access, FileShare share)
{
    const bool deniesRead = !Allows(share, FileShare::Read);
    const bool deniesWrite = !Allows(share, FileShare::Write);
    if (deniesRead && deniesWrite)
        return ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? err::Success : err::SharingViolation;
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0)
        return err::SharingViolation;
    const bool reads = Has(access, FileAccess::Read);
    const bool writes = Has(access, FileAccess::Write);
    const ByteSet marks = (reads ? Bit(HasRead) : 0) | (writes ? Bit(HasWrite) : 0) |
                          (deniesRead ? Bit(DeniesRead) : 0) | (deniesWrite ? Bit(DeniesWrite) : 0);
    const ByteSet conflicts = (reads ? Bit(DeniesRead) : 0) | (writes ? Bit(DeniesWrite) : 0) |
                              (deniesRead ? Bit(HasRead) : 0) | (deniesWrite ? Bit(HasWrite) : 0);
    if (!Mark(fd, marks) || OthersHold(fd, conflicts))
        return err::SharingViolation;
    return err::Success;
}

int OpenFlags(FileAccess access, FileDisposition disposition)
{
    // Writers open read-write too: the share marks are read locks, which need read access.
    int flags = (access == FileAccess::Read ? O_RDONLY : O_RDWR) | O_CLOEXEC;
    switch (disposition) {
    case FileDisposition::CreateNew: flags |= O_CREAT | O_EXCL; break;
    case FileDisposition::CreateAlways:
    case FileDisposition::OpenAlways: flags |= O_CREAT; break;
    case FileDisposition::AppendAlways: flags |= O_CREAT | O_APPEND; break;
    case FileDisposition::OpenExisting:
    case FileDisposition::TruncateExisting: break;
    }
    return flags;
}

FileIdentity IdentityFromStat(const struct stat& info)
{
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
            static_cast<std::uint64_t>(info.st_size), static_cast<std::int64_t>(info.st_mtim.tv_sec),
            static_cast<std::int64_t>(info.st_mtim.tv_nsec), static_cast<std::int64_t>(info.st_ctim.tv_sec),
            static_cast<std::int64_t>(info.st_ctim.tv_nsec)};
}

// Opens with `flags`; `made` tells whether the open made the file. Where the flags allow both, the
// file is made exclusively first, so that one found there keeps its mode.
int OpenOrMake(int folderFd, const std::string& path, int flags, bool& made)
{
    made = false;
    if ((flags & O_CREAT) == 0 || (flags & O_EXCL) != 0) {
        const int fd = ::openat(folderFd, path.c_str(), flags, prefix::SharedFileMode);
        made = fd >= 0 && (flags & O_CREAT) != 0;
        return fd;
    }
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = ::openat(folderFd, path.c_str(), flags | O_EXCL, prefix::SharedFileMode);
        if (fd >= 0) {
            made = true;
            return fd;
        }
        if (errno != EEXIST)
            return -1;
        fd = ::openat(folderFd, path.c_str(), flags & ~O_CREAT);
        if (fd >= 0 || errno != ENOENT)
            return fd;
        // Removed between the two opens: make it after all.
    }
    return -1;
}

ErrorCode OpenError(int errnoValue, const std::string& path)
{
    if (errnoValue == EEXIST)
        return err::FileExists;
    if (errnoValue == EISDIR)
        return err::AccessDenied;
    return ErrorForPath(errnoValue, path);
}

} // namespace

File::~File() { Close(); }

File::File(File&& other) noexcept
    : fd_(other.fd_), writtenAtOpen_(other.writtenAtOpen_), identityAtOpen_(other.identityAtOpen_)
{
    other.fd_ = -1;
}

File& File::operator=(File&& other) noexcept
{
    if (this != &other) {
        Close();
        fd_ = other.fd_;
        writtenAtOpen_ = other.writtenAtOpen_;
        identityAtOpen_ = other.identityAtOpen_;
        other.fd_ = -1;
    }
    return *this;
}

void File::Close()
{
    if (fd_ >= 0)
        ::close(fd_); // releases the share marks with the description
    fd_ = -1;
}

ErrorCode File::Open(std::string_view windowsPath, FileAccess access, FileShare share, FileDisposition disposition,
                     File& file)
{
    // A file that exists as spelled opens at the first try; only a miss looks for other cases.
    const bool mayCreate = disposition != FileDisposition::OpenExisting && disposition != FileDisposition::TruncateExisting;
    std::string spelled;
    ErrorCode missed = err::Success;
    if (!mayCreate && ToLinuxPathAsSpelled(windowsPath, spelled) == err::Success) {
        missed = OpenLinux(spelled, access, share, disposition, file);
        if (missed != err::FileNotFound && missed != err::PathNotFound)
            return missed;
    }
    std::string linuxPath;
    if (const ErrorCode code = ToLinuxPath(windowsPath, linuxPath); code != err::Success)
        return code;
    if (missed != err::Success && linuxPath == spelled)
        return missed;
    return OpenLinux(linuxPath, access, share, disposition, file);
}

ErrorCode File::OpenLinux(const std::string& linuxPath, FileAccess access, FileShare share,
                          FileDisposition disposition, File& file)
{
    return OpenRelative(AT_FDCWD, linuxPath, access, share, disposition, file);
}

ErrorCode File::OpenIn(const FolderHandle& folder, const std::string& name, FileAccess access, FileShare share,
                       FileDisposition disposition, File& file)
{
    if (!folder.IsOpen() || name.empty() || name.find('/') != std::string::npos)
        return err::InvalidParameter;
    return OpenRelative(folder.fd_, name, access, share, disposition, file);
}

bool File::IdentityIn(const FolderHandle& folder, const std::string& name, FileIdentity& identity)
{
    struct stat info {};
    if (!folder.IsOpen() || name.empty() || name.find('/') != std::string::npos ||
        ::fstatat(folder.fd_, name.c_str(), &info, 0) != 0 || !S_ISREG(info.st_mode))
        return false;
    identity = IdentityFromStat(info);
    return true;
}

ErrorCode File::OpenRelative(int folderFd, const std::string& linuxPath, FileAccess access, FileShare share,
                             FileDisposition disposition, File& file)
{
    bool made = false;
    File opened(OpenOrMake(folderFd, linuxPath, OpenFlags(access, disposition), made));
    if (!opened.IsOpen())
        return OpenError(errno, linuxPath);
    // A file made here is the group's to share, whatever the caller's umask took away.
    if (made)
        ::fchmod(opened.fd_, prefix::SharedFileMode);
    struct stat info {};
    if (::fstat(opened.fd_, &info) != 0)
        return ErrorFromErrno(errno);
    if (S_ISDIR(info.st_mode))
        return err::AccessDenied;
    opened.writtenAtOpen_ = TimeFromTimespec(info.st_mtim);
    opened.identityAtOpen_ = IdentityFromStat(info);
    if (const ErrorCode code = ApplyShareMode(opened.fd_, access, share); code != err::Success)
        return code;
    // Truncate only once the share modes admit us, so a refused open changes nothing.
    const bool truncates = disposition == FileDisposition::CreateAlways || disposition == FileDisposition::TruncateExisting;
    if (truncates && ::ftruncate(opened.fd_, 0) != 0)
        return OpenError(errno, linuxPath);
    file = std::move(opened);
    return err::Success;
}

FolderHandle::~FolderHandle() { Close(); }

FolderHandle::FolderHandle(FolderHandle&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept
{
    if (this != &other) {
        Close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

void FolderHandle::Close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

ErrorCode FolderHandle::Open(const std::string& linuxPath, FolderHandle& folder)
{
    const int fd = ::open(linuxPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return ErrorForPath(errno, linuxPath);
    folder.Close();
    folder.fd_ = fd;
    return err::Success;
}

ErrorCode File::Read(void* buffer, std::size_t size, std::size_t& read)
{
    read = 0;
    ssize_t n;
    do {
        n = ::read(fd_, buffer, size);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return ErrorFromErrno(errno);
    read = static_cast<std::size_t>(n);
    return err::Success;
}

ErrorCode File::ReadToEnd(std::string& contents)
{
    contents.clear();
    char buffer[65536];
    while (true) {
        std::size_t read = 0;
        if (const ErrorCode code = Read(buffer, sizeof buffer, read); code != err::Success)
            return code;
        if (read == 0)
            return err::Success;
        contents.append(buffer, read);
    }
}

ErrorCode File::Write(std::string_view data)
{
    while (!data.empty()) {
        const ssize_t n = ::write(fd_, data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return ErrorFromErrno(errno);
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return err::Success;
}

ErrorCode File::SeekToEnd()
{
    return ::lseek(fd_, 0, SEEK_END) < 0 ? ErrorFromErrno(errno) : err::Success;
}

ErrorCode File::Size(std::uint64_t& size) const
{
    struct stat info {};
    if (::fstat(fd_, &info) != 0)
        return ErrorFromErrno(errno);
    size = static_cast<std::uint64_t>(info.st_size);
    return err::Success;
}

} // namespace platform::files

namespace platform::files {

ErrorCode File::LastWriteTime(std::chrono::system_clock::time_point& time) const
{
    struct stat info {};
    if (::fstat(fd_, &info) != 0)
        return ErrorFromErrno(errno);
    time = TimeFromTimespec(info.st_mtim);
    return err::Success;
}

} // namespace platform::files
