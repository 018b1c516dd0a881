/*
 * Every step goes through the held descriptor. OpenBase opens the configured start, Sub and Walk
 * go down one checked name at a time with openat, and the other methods act on names relative to
 * the descriptor, so no path is resolved anew from the top. A folder that is not open makes every
 * method return an empty or false result, so a failed step anywhere in a chain ends in a refusal.
 */
#include "stores/NoFollowFolder.h"

#include "domain/base/SingleName.h"
#include "files/HeldFolder.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kvserver {

namespace {

// O_NOFOLLOW fails the open when the name is a link, O_DIRECTORY when it is not a folder, and
// O_CLOEXEC keeps the descriptor from child processes.
constexpr int FolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

} // namespace

NoFollowFolder NoFollowFolder::OpenBase(const std::string& windowsPath)
{
    platform::files::HeldFolder base;
    if (windowsPath.empty() || platform::files::HeldFolder::OpenDrivePath(windowsPath, base) != platform::err::Success)
        return {};
    return NoFollowFolder(base.Release());
}

NoFollowFolder NoFollowFolder::Sub(std::string_view name, bool create) const
{
    if (!fd_.IsOpen() || !korvane::IsSingleName(name))
        return {};
    const std::string text(name);
    int fd = ::openat(fd_.Get(), text.c_str(), FolderFlags);
    // Only a missing folder is made; EEXIST covers one made between the open and mkdirat, and the
    // retried open still refuses a link.
    if (fd < 0 && errno == ENOENT && create) {
        if (::mkdirat(fd_.Get(), text.c_str(), 0777) == 0 || errno == EEXIST)
            fd = ::openat(fd_.Get(), text.c_str(), FolderFlags);
    }
    return NoFollowFolder(fd);
}

NoFollowFolder NoFollowFolder::Walk(const std::vector<std::string>& names, bool create) const
{
    if (!fd_.IsOpen())
        return {};
    // The walk starts from a duplicate so that the result owns its own descriptor and this one
    // stays open; an empty list returns that duplicate.
    NoFollowFolder at(::fcntl(fd_.Get(), F_DUPFD_CLOEXEC, 0));
    for (const std::string& name : names) {
        at = at.Sub(name, create);
        if (!at.IsOpen())
            break;
    }
    return at;
}

bool NoFollowFolder::RemoveFile(std::string_view name) const
{
    if (!fd_.IsOpen() || !korvane::IsSingleName(name))
        return false;
    return ::unlinkat(fd_.Get(), std::string(name).c_str(), 0) == 0;
}

bool NoFollowFolder::RemoveTree(std::string_view name) const
{
    return fd_.IsOpen() && korvane::IsSingleName(name) && RemoveEntry(fd_.Get(), std::string(name));
}

// Entries found inside are removed whatever their names.
bool NoFollowFolder::RemoveEntry(int parent, const std::string& name)
{
    struct stat info{};
    // AT_SYMLINK_NOFOLLOW reports a link as itself, so it is unlinked and never entered.
    if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT; // gone already
    if (!S_ISDIR(info.st_mode))
        return ::unlinkat(parent, name.c_str(), 0) == 0;
    {
        // The scope closes the inner descriptor before the folder is removed; the first failure
        // inside leaves the rest in place.
        const NoFollowFolder inside(::openat(parent, name.c_str(), FolderFlags));
        if (!inside.IsOpen())
            return false;
        for (const std::string& entry : inside.Names()) {
            if (!RemoveEntry(inside.fd_.Get(), entry))
                return false;
        }
    }
    return ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0;
}

bool NoFollowFolder::Has(std::string_view name) const
{
    struct stat info{};
    return fd_.IsOpen() && ::fstatat(fd_.Get(), std::string(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

std::vector<std::string> NoFollowFolder::Names() const
{
    std::vector<std::string> names;
    if (!fd_.IsOpen())
        return names;
    // The listing gets a descriptor of its own: closedir closes it.
    const int listing = ::openat(fd_.Get(), ".", FolderFlags);
    DIR* folder = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!folder) {
        // Failing fdopendir leaves the descriptor unowned, so it is closed here.
        if (listing >= 0)
            ::close(listing);
        return names;
    }
    while (const dirent* entry = ::readdir(folder)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    ::closedir(folder);
    return names;
}

bool NoFollowFolder::Sync() const { return fd_.IsOpen() && platform::system::SyncFolder(fd_.Get()).Ok(); }

std::vector<std::string> SplitBelow(std::string_view relative)
{
    std::vector<std::string> names;
    for (std::size_t at = 0;;) {
        const std::size_t end = relative.find('\\', at);
        // Example: "acc\box\m1" gives {"acc", "box", "m1"}; any piece that fails IsSingleName
        // empties the whole result.
        const std::string_view name = relative.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        if (!korvane::IsSingleName(name))
            return {};
        names.emplace_back(name);
        if (end == std::string_view::npos)
            return names;
        at = end + 1;
    }
}

} // namespace kvserver
