#include "stores/AtomicFile.h"

#include "errors/LastError.h"
#include "files/PathTranslation.h"

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace kvserver {

namespace {

using platform::ErrorCode;
namespace err = platform::err;

constexpr std::string_view TemporaryMark = ".new";

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

std::mutex& LockFor(const std::string& key)
{
    static std::mutex guard;
    static std::map<std::string, std::unique_ptr<std::mutex>> locks;
    std::lock_guard lock(guard);
    auto& entry = locks[key];
    if (!entry)
        entry = std::make_unique<std::mutex>();
    return *entry;
}

ErrorCode ReadExisting(const NoFollowFolder& folder, const std::string& name, std::string& text)
{
    text.clear();
    // Non-blocking, so that a pipe planted in place of a list cannot hold the service.
    const Descriptor file(::openat(folder.Descriptor(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0)
        return errno == ENOENT ? err::Success : platform::ErrorFromErrno(errno);
    struct stat info{};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return err::AccessDenied;
    char buffer[65536];
    for (ssize_t got; (got = ::read(file.get(), buffer, sizeof buffer)) != 0;) {
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return platform::ErrorFromErrno(errno);
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return err::Success;
}

bool WriteAll(int fd, const std::string& text)
{
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

ErrorCode WriteReplacing(const NoFollowFolder& folder, const std::string& name, const std::string& text)
{
    const std::string temporary = name + std::string(TemporaryMark) + std::to_string(::getpid());
    const int at = folder.Descriptor();
    ::unlinkat(at, temporary.c_str(), 0); // what an earlier run of this pid left
    {
        const Descriptor file(::openat(at, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (file.get() < 0)
            return platform::ErrorFromErrno(errno);
        if (!WriteAll(file.get(), text) || ::fsync(file.get()) != 0) {
            ::unlinkat(at, temporary.c_str(), 0);
            return err::CantWrite;
        }
    }
    if (::renameat(at, temporary.c_str(), at, name.c_str()) != 0) {
        ::unlinkat(at, temporary.c_str(), 0);
        return err::CantWrite;
    }
    return folder.Sync() ? err::Success : err::CantWrite;
}

bool IsLeftoverName(std::string_view name)
{
    const std::size_t mark = name.rfind(TemporaryMark);
    if (mark == std::string_view::npos || mark == 0 || mark + TemporaryMark.size() == name.size())
        return false;
    return name.find_first_not_of("0123456789", mark + TemporaryMark.size()) == std::string_view::npos;
}

} // namespace

ErrorCode RewriteFile(const PlacedFile& file, const std::function<bool(std::string& text)>& change)
{
    std::string key;
    if (const ErrorCode code = platform::files::ToLinuxPath(file.base, key); code != err::Success)
        return code;
    for (const std::string& folder : file.folders)
        key += "/" + folder;
    key += "/" + file.name;
    std::lock_guard lock(LockFor(key));
    const NoFollowFolder folder = NoFollowFolder::OpenBase(file.base).Walk(file.folders, true);
    if (!folder.IsOpen())
        return err::PathNotFound;
    std::string text;
    if (const ErrorCode code = ReadExisting(folder, file.name, text); code != err::Success)
        return code;
    if (!change(text))
        return err::Success;
    return WriteReplacing(folder, file.name, text);
}

int RemoveWriterLeftovers(const NoFollowFolder& folder)
{
    int removed = 0;
    for (const std::string& name : folder.Names()) {
        struct stat info{};
        if (IsLeftoverName(name) && ::fstatat(folder.Descriptor(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(info.st_mode))
            removed += ::unlinkat(folder.Descriptor(), name.c_str(), 0) == 0;
    }
    return removed;
}

} // namespace kvserver
