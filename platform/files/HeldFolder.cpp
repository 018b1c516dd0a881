/*
 * Reaches folders by descriptor, one name at a time, from the prefix folder, so that no link in a
 * group-writable folder can redirect the walk. WalkDrivePath enters dosdevices and follows the
 * drive letter's link, then enters each component through OpenOrMake. WalkPrefixPath does the same
 * for a path under the prefix and, for root's own folders, removes group and other write bits
 * along the way. OpenOrMake opens without following links, falls back to the on-disk spelling of a
 * name that differs only in ASCII case, and makes missing folders private before the shared mode
 * is applied through the new descriptor.
 */
#include "files/HeldFolder.h"

#include "errors/LastError.h"
#include "files/Drives.h"
#include "files/PathTranslation.h"
#include "prefix/Prefix.h"
#include "prefix/PrefixModes.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform::files {

namespace {

// O_NOFOLLOW makes opening a link fail and O_DIRECTORY rejects anything that is not a folder, so
// every step lands on a real folder.
constexpr int FolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// For a change of owner or mode only: a planted FIFO or device must neither block nor become a
// terminal.
constexpr int EntryFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

bool IsOneName(std::string_view name)
{
    // Rejects an empty name, ".", "..", and any name containing a slash or NUL, so each call
    // enters exactly one level: "a/b" gives InvalidName.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

// Why `name` in `parent` did not open without following a link.
ErrorCode WhyNotOpened(int parent, const std::string& name, int error)
{
    struct stat info {};
    // The entry is checked again without following links because an O_NOFOLLOW open of a link
    // fails; a link is reported as CantResolveFilename, not as that errno.
    if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode))
        return err::CantResolveFilename;
    if (error == ENOTDIR)
        return err::PathNotFound;
    return ErrorFromErrno(error);
}

// The entry of the folder that equals `name` without regard to ASCII case, as the path
// translation finds it.
std::optional<std::string> SpelledOnDisk(int folder, std::string_view name)
{
    // The folder is reopened as "." because fdopendir takes over the descriptor, and closedir must
    // not close the caller's.
    const int listing = ::openat(folder, ".", FolderFlags);
    DIR* entries = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!entries) {
        if (listing >= 0)
            ::close(listing);
        return std::nullopt;
    }
    std::optional<std::string> found;
    while (const dirent* entry = ::readdir(entries)) {
        // When several entries differ only in case, the first one in listing order wins.
        if (EqualsIgnoringAsciiCase(entry->d_name, name)) {
            found = entry->d_name;
            break;
        }
    }
    ::closedir(entries);
    return found;
}

} // namespace

ErrorCode HeldFolder::OpenPrefix(HeldFolder& folder)
{
    // The prefix's own path is the administrator's choice, links and all.
    const int fd = ::open(prefix::PrefixFolder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return ErrorFromErrno(errno);
    folder = HeldFolder(fd);
    return err::Success;
}

ErrorCode HeldFolder::WalkDrivePath(std::string_view windowsPath, const mode_t* madeMode, HeldFolder& folder)
{
    WindowsPath parsed;
    if (const ErrorCode code = ParseWindowsPath(windowsPath, parsed); code != err::Success)
        return code;
    if (const ErrorCode code = EnsureDrives(); code != err::Success)
        return code;
    HeldFolder top, devices;
    if (const ErrorCode code = OpenPrefix(top); code != err::Success)
        return code;
    if (const ErrorCode code = top.OpenBelow("dosdevices", devices); code != err::Success)
        return code;
    // The one link followed: the drive letter's, which only root sets. Its target is resolved
    // from dosdevices/ as held, not by the prefix's path again.
    const std::string letter = std::string(1, parsed.drive) + ":";
    // Opened without O_NOFOLLOW so the letter's link is followed; a missing letter or target is
    // PathNotFound whatever the errno.
    HeldFolder at(::openat(devices.Descriptor(), letter.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!at.IsOpen())
        return err::PathNotFound;
    for (const std::string& name : parsed.components) {
        HeldFolder below;
        // With madeMode null, a missing component fails the walk; otherwise it is made. The first
        // failure is returned, and folders made before it stay.
        if (const ErrorCode code = at.OpenOrMake(name, madeMode, below); code != err::Success)
            return code;
        at = std::move(below);
    }
    folder = std::move(at);
    return err::Success;
}

ErrorCode HeldFolder::OpenDrivePath(std::string_view windowsPath, HeldFolder& folder)
{
    return WalkDrivePath(windowsPath, nullptr, folder);
}

ErrorCode HeldFolder::MakeDrivePath(std::string_view windowsPath, mode_t mode, HeldFolder& folder)
{
    return WalkDrivePath(windowsPath, &mode, folder);
}

ErrorCode HeldFolder::WalkPrefixPath(const std::filesystem::path& folder, mode_t mode, bool ownerWritesOnly, HeldFolder& held)
{
    std::vector<std::string> names;
    // The names relative to the prefix: for <prefix>/run/kvweb they are "run" and "kvweb". The
    // prefix itself gives "." and a path outside it starts with "..", and both are refused.
    for (const auto& name : folder.lexically_normal().lexically_relative(prefix::PrefixFolder().lexically_normal())) {
        if (!name.empty()) // a trailing separator
            names.push_back(name.native());
    }
    if (names.empty() || names.front() == "." || names.front() == "..")
        return err::InvalidParameter;
    HeldFolder at;
    if (const ErrorCode code = OpenPrefix(at); code != err::Success)
        return code;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const bool last = i + 1 == names.size();
        HeldFolder below;
        // Folders on the way get RootFolderMode and only the last gets `mode`, both only when
        // made; an existing folder keeps its mode here.
        if (const ErrorCode code = at.MakeBelow(names[i], last ? mode : prefix::RootFolderMode, below); code != err::Success)
            return code;
        if (ownerWritesOnly) {
            struct stat info {};
            if (::fstat(below.Descriptor(), &info) != 0)
                return ErrorFromErrno(errno);
            // The last folder must have exactly `mode`; a folder on the way keeps its bits without
            // group and other write, so 2775 becomes 2755.
            const mode_t wanted = last ? mode : (info.st_mode & 07777 & ~mode_t{S_IWGRP | S_IWOTH});
            if ((info.st_mode & 07777) != wanted) {
                if (const ErrorCode code = below.SetOwnerAndMode(static_cast<uid_t>(-1), static_cast<gid_t>(-1), wanted);
                    code != err::Success)
                    return code;
            }
        }
        at = std::move(below);
    }
    held = std::move(at);
    return err::Success;
}

ErrorCode HeldFolder::MakePrefixFolder(const std::filesystem::path& folder, mode_t mode, HeldFolder& held)
{
    return WalkPrefixPath(folder, mode, false, held);
}

ErrorCode HeldFolder::MakeOwnFolder(const std::filesystem::path& folder, mode_t mode, HeldFolder& held)
{
    return WalkPrefixPath(folder, mode, true, held);
}

ErrorCode HeldFolder::OpenBelow(std::string_view name, HeldFolder& folder) const { return OpenOrMake(name, nullptr, folder); }

ErrorCode HeldFolder::MakeBelow(std::string_view name, mode_t mode, HeldFolder& folder) const
{
    return OpenOrMake(name, &mode, folder);
}

ErrorCode HeldFolder::OpenOrMake(std::string_view name, const mode_t* madeMode, HeldFolder& folder) const
{
    if (!IsOpen())
        return err::InvalidHandle;
    if (!IsOneName(name))
        return err::InvalidName;
    const int at = Descriptor();
    std::string spelled(name);
    int fd = ::openat(at, spelled.c_str(), FolderFlags);
    int error = errno;
    // Only ENOENT leads to a case lookup or a make; a link, a non-folder or a permission error is
    // explained as is.
    if (fd < 0 && error == ENOENT) {
        // A name that differs only in ASCII case is taken as the on-disk entry and opened below,
        // even when making was asked for.
        if (std::optional<std::string> onDisk = SpelledOnDisk(at, spelled)) {
            spelled = std::move(*onDisk);
        } else if (madeMode) {
            // Born private; the group and the mode follow through the new folder's descriptor.
            if (::mkdirat(at, spelled.c_str(), 0700) == 0) {
                fd = ::openat(at, spelled.c_str(), FolderFlags);
                error = errno;
                if (fd >= 0) {
                    prefix::ApplySharedMode(fd, *madeMode);
                    folder = HeldFolder(fd);
                    return err::Success;
                }
                // If the folder just made cannot be opened, the reason is worked out as for any
                // other failed open.
                return WhyNotOpened(at, spelled, error);
            }
            if (errno != EEXIST) // else made meanwhile by someone else: opened below as found
                return ErrorFromErrno(errno);
        }
        // Reached after a case match, or when another process made the folder first.
        fd = ::openat(at, spelled.c_str(), FolderFlags);
        error = errno;
    }
    if (fd < 0)
        return WhyNotOpened(at, spelled, error);
    folder = HeldFolder(fd);
    return err::Success;
}

ErrorCode HeldFolder::SetOwnerAndMode(uid_t owner, gid_t group, mode_t mode) const
{
    if (!IsOpen())
        return err::InvalidHandle;
    return prefix::SetOwnerAndMode(Descriptor(), owner, group, mode);
}

ErrorCode SetOwnerAndModeBelow(const HeldFolder& folder, std::string_view name, uid_t owner, gid_t group, mode_t mode)
{
    if (!folder.IsOpen())
        return err::InvalidHandle;
    if (!IsOneName(name))
        return err::InvalidName;
    const std::string text(name);
    const platform::system::Descriptor entry(::openat(folder.Descriptor(), text.c_str(), EntryFlags));
    if (!entry.IsOpen())
        return WhyNotOpened(folder.Descriptor(), text, errno);
    struct stat info {};
    // The type is checked on the opened descriptor, not by path, so anything other than a plain
    // file or folder gets AccessDenied; a failed fstat does too.
    if (::fstat(entry.Get(), &info) != 0 || !(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)))
        return err::AccessDenied;
    return prefix::SetOwnerAndMode(entry.Get(), owner, group, mode);
}

} // namespace platform::files
