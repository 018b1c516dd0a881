#include "files/File.h"

#include "files/FileErrors.h"
#include "files/PathTranslation.h"
#include "text/LastError.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::files {

namespace {

// One byte per fact, far past any real data so that no other locking meets them.
constexpr off_t ShareLockBase = 0x7FFFFFFF00000000LL;
enum ShareByte : off_t { HasRead = 0, HasWrite = 1, DeniesRead = 2, DeniesWrite = 3 };

bool Has(FileAccess access, FileAccess bit) { return (static_cast<int>(access) & static_cast<int>(bit)) != 0; }
bool Allows(FileShare share, FileShare bit) { return (static_cast<int>(share) & static_cast<int>(bit)) != 0; }

struct flock LockOf(short type, ShareByte byte)
{
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = ShareLockBase + byte;
    lock.l_len = 1;
    return lock;
}

bool Mark(int fd, ShareByte byte)
{
    struct flock lock = LockOf(F_RDLCK, byte);
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// Whether another open file description holds the byte.
bool OthersHold(int fd, ShareByte byte)
{
    struct flock lock = LockOf(F_WRLCK, byte);
    return ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

// Marks first, then checks: two opens racing for conflicting modes may both be refused, but
// never both admitted.
ErrorCode ApplyShareMode(int fd, FileAccess access, FileShare share)
{
    const bool reads = Has(access, FileAccess::Read);
    const bool writes = Has(access, FileAccess::Write);
    const bool deniesRead = !Allows(share, FileShare::Read);
    const bool deniesWrite = !Allows(share, FileShare::Write);
    if ((reads && !Mark(fd, HasRead)) || (writes && !Mark(fd, HasWrite)) ||
        (deniesRead && !Mark(fd, DeniesRead)) || (deniesWrite && !Mark(fd, DeniesWrite)))
        return err::SharingViolation;
    if ((reads && OthersHold(fd, DeniesRead)) || (writes && OthersHold(fd, DeniesWrite)) ||
        (deniesRead && OthersHold(fd, HasRead)) || (deniesWrite && OthersHold(fd, HasWrite)))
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

File::File(File&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

File& File::operator=(File&& other) noexcept
{
    if (this != &other) {
        Close();
        fd_ = other.fd_;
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
    std::string linuxPath;
    if (const ErrorCode code = ToLinuxPath(windowsPath, linuxPath); code != err::Success)
        return code;
    return OpenLinux(linuxPath, access, share, disposition, file);
}

ErrorCode File::OpenLinux(const std::string& linuxPath, FileAccess access, FileShare share,
                          FileDisposition disposition, File& file)
{
    File opened(::open(linuxPath.c_str(), OpenFlags(access, disposition), 0666));
    if (!opened.IsOpen())
        return OpenError(errno, linuxPath);
    struct stat info {};
    if (::fstat(opened.fd_, &info) == 0 && S_ISDIR(info.st_mode))
        return err::AccessDenied;
    if (const ErrorCode code = ApplyShareMode(opened.fd_, access, share); code != err::Success)
        return code;
    // Truncate only once the share modes admit us, so a refused open changes nothing.
    const bool truncates = disposition == FileDisposition::CreateAlways || disposition == FileDisposition::TruncateExisting;
    if (truncates && ::ftruncate(opened.fd_, 0) != 0)
        return OpenError(errno, linuxPath);
    file = std::move(opened);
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
