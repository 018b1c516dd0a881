/*
 * Serialises rewrites of one list file within the process through a mutex kept per path. The file
 * is read through a link-refusing folder handle, the caller edits the text, and the result goes to
 * a pid-named temporary that NewFile puts in place. RemoveWriterLeftovers sweeps temporaries whose
 * writer died first.
 */
#include "stores/AtomicFile.h"

#include "errors/LastError.h"
#include "files/PathTranslation.h"
#include "system/System.h"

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
using platform::system::Descriptor;
namespace err = platform::err;

constexpr std::string_view TemporaryMark = ".new";

// Mutexes are made on first use and never erased, so the returned reference stays valid; the map
// has its own guard because threads may add keys at once.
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
    if (file.Get() < 0)
        return errno == ENOENT ? err::Success : platform::ErrorFromErrno(errno);
    struct stat info{};
    if (::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode))
        return err::AccessDenied;
    char buffer[65536];
    for (ssize_t got; (got = ::read(file.Get(), buffer, sizeof buffer)) != 0;) {
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return platform::ErrorFromErrno(errno);
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return err::Success;
}

ErrorCode WriteReplacing(const NoFollowFolder& folder, const std::string& name, const std::string& text)
{
    // The pid suffix keeps processes apart, while the per-file lock already serialises writers
    // within one process: friends.txt in process 1234 writes friends.txt.new1234.
    const std::string temporary = name + std::string(TemporaryMark) + std::to_string(::getpid());
    ::unlinkat(folder.Descriptor(), temporary.c_str(), 0); // what an earlier run of this pid left
    platform::system::NewFile file(folder.Descriptor(), temporary, 0666);
    if (!file.Created().Ok())
        return platform::ErrorFromErrno(file.Created().Error());
    if (!file.Write(text).Ok() || !file.Place(name).Ok())
        return err::CantWrite;
    return err::Success;
}

bool IsLeftoverName(std::string_view name)
{
    const std::size_t mark = name.rfind(TemporaryMark);
    // Needs a non-empty name before the last .new and only digits, at least one, after it.
    // friends.txt.new1234 matches; .new12 and friends.txt.new do not.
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
    // When change returns false, nothing is written and the file stays as it was.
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
