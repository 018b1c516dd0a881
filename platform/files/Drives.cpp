/*
 * Maps Windows drive letters to Linux folders through symbolic links in the prefix's dosdevices
 * folder, and answers drive type, free space and volume label questions for those drives.
 * EnsureDrives creates the folders and the default c: and z: links once per prefix and thread.
 * DriveRoot resolves a letter's link and keeps the answer in a per-thread cache. GetDriveType and
 * GetVolumeLabel reach DriveRoot through LinuxRootOf, while GetDiskSpace translates the whole path
 * instead. Every failure is reported as a Windows error code.
 */
#include "files/Drives.h"
#include "ascii/Ascii.h"

#include "files/PathTranslation.h"
#include "prefix/Prefix.h"
#include "prefix/PrefixModes.h"
#include "errors/LastError.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <linux/magic.h>
#include <set>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace platform::files {

namespace fs = std::filesystem;

namespace {

fs::path DosDevices() { return prefix::PrefixFolder() / "dosdevices"; }

// Lower-cases the letter, so "C" and "c" both name the link "c:".
std::string LinkName(char letter) { return std::string(1, ascii::ToLower(letter)) + ":"; }

bool IsDriveLetter(char letter) { return std::isalpha(static_cast<unsigned char>(letter)) != 0; }

// Uses lstat rather than stat, so an existing link counts as present even when it dangles, and a
// link an administrator put there is never replaced. EEXIST from symlink means another thread or
// process made the link after the check, which still counts as success.
ErrorCode MakeLinkIfMissing(const fs::path& link, const fs::path& target)
{
    struct stat info {};
    if (::lstat(link.c_str(), &info) == 0)
        return err::Success;
    if (::symlink(target.c_str(), link.c_str()) != 0 && errno != EEXIST)
        return ErrorFromErrno(errno);
    return err::Success;
}

// The links are root's (whoever changes one changes where root reads and writes); drive C is
// shared with the group like the quarantine, sticky so that the group cannot rename what root
// made there (the quarantine, the program folder) and put a link in its place.
ErrorCode CreateDrives()
{
    if (const ErrorCode code = prefix::EnsurePrefixFolder(); code != err::Success)
        return code;
    // The folders are made before the links, because symlink needs dosdevices to exist.
    // AlreadyExists is accepted so that later runs succeed.
    for (const auto& [folder, mode] : {std::pair{DosDevices(), prefix::RootFolderMode},
                                       std::pair{prefix::PrefixFolder() / "drive_c", prefix::StickySharedFolderMode}}) {
        if (const ErrorCode code = prefix::CreateSharedFolder(folder, mode); code != err::Success && code != err::AlreadyExists)
            return code;
    }
    // The c: target is relative, so it resolves within whichever prefix holds the link.
    if (const ErrorCode code = MakeLinkIfMissing(DosDevices() / "c:", "../drive_c"); code != err::Success)
        return code;
    return MakeLinkIfMissing(DosDevices() / "z:", "/");
}

// Filesystem types that Windows would call remote or optical.
DriveType TypeOfFilesystem(long type)
{
    constexpr long Cifs = 0xFF534D42;
    constexpr long Smb2 = 0xFE534D42;
    constexpr long Fuse = 0x65735546;
    constexpr long Udf = 0x15013346;
    constexpr long Ceph = 0x00C36400;
    constexpr long Afs = 0x5346414F;
    // Any type not listed here or as optical counts as Fixed.
    static const std::set<long> remote = {NFS_SUPER_MAGIC, SMB_SUPER_MAGIC, Cifs, Smb2, Ceph, Afs, CODA_SUPER_MAGIC, Fuse};
    if (remote.count(type))
        return DriveType::Remote;
    if (type == ISOFS_SUPER_MAGIC || type == Udf)
        return DriveType::Optical;
    return DriveType::Fixed;
}

// Reads sysfs, where a flag of '1' means removable. For device 8:1 it tries
// /sys/dev/block/8:1/removable, then the same path one level up. If neither file can be read, the
// answer is false and the drive stays Fixed.
bool IsRemovableDevice(dev_t device)
{
    // A partition's own folder has no "removable" file; its disk's folder, one level up, has.
    const std::string base = "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
    for (const std::string& candidate : {base + "/removable", base + "/../removable"}) {
        std::ifstream flag(candidate);
        char value = '0';
        if (flag >> value)
            return value == '1';
    }
    return false;
}

// Only the parsed drive letter is used, so "C:\Windows" resolves to the root of C.
ErrorCode LinuxRootOf(std::string_view rootPath, std::string& linuxRoot)
{
    WindowsPath parsed;
    if (const ErrorCode code = ParseWindowsPath(rootPath, parsed); code != err::Success)
        return code;
    return DriveRoot(parsed.drive, linuxRoot);
}

} // namespace

// The prefix is remembered only on success, so a failed setup is retried on the next call.
ErrorCode EnsureDrives()
{
    // Done once per prefix and thread; the links are checked again only when the prefix changes.
    thread_local std::string preparedFor;
    const std::string current = prefix::PrefixFolder().native();
    if (current == preparedFor)
        return err::Success;
    const ErrorCode code = CreateDrives();
    if (code == err::Success)
        preparedFor = current;
    return code;
}

ErrorCode DriveRoot(char letter, std::string& linuxRoot)
{
    if (!IsDriveLetter(letter))
        return err::PathNotFound;
    if (const ErrorCode code = EnsureDrives(); code != err::Success)
        return code;
    // Plain strings: this runs for every path that crosses the layer.
    const std::string link = prefix::PrefixFolder().native() + "/dosdevices/" + LinkName(letter);

    // Resolving a link takes several calls; the answer is kept and the link looked at again once a
    // second, so that a drive an administrator changes is seen almost at once.
    struct CachedRoot {
        std::string link;
        std::chrono::steady_clock::time_point checked;
        ino_t inode;
        struct timespec changed;
        std::string root;
    };
    // The cache is per thread, so it needs no lock. It holds one entry per link, because the stale
    // entry is erased before the new one is pushed.
    thread_local std::vector<CachedRoot> cache;
    const auto now = std::chrono::steady_clock::now();
    for (const CachedRoot& cached : cache) {
        // Example: a root resolved at t=0 is returned with no system call until t reaches 1 s.
        // After that the link is checked again.
        if (cached.link == link && now - cached.checked < std::chrono::seconds(1)) {
            linuxRoot = cached.root;
            return err::Success;
        }
    }
    struct stat linkInfo {};
    if (::lstat(link.c_str(), &linkInfo) != 0)
        return err::PathNotFound;
    for (CachedRoot& cached : cache) {
        // The same inode and change time mean the link was not replaced, so the cached root is
        // reused and its check time is renewed.
        if (cached.link == link && cached.inode == linkInfo.st_ino &&
            cached.changed.tv_sec == linkInfo.st_ctim.tv_sec && cached.changed.tv_nsec == linkInfo.st_ctim.tv_nsec) {
            cached.checked = now;
            linuxRoot = cached.root;
            return err::Success;
        }
    }
    std::error_code failure;
    // canonical follows every link and drops any trailing slash. The error_code overload reports
    // failure instead of throwing. A link that dangles or points to a file gives PathNotFound.
    const fs::path root = fs::canonical(link, failure);
    if (failure || !fs::is_directory(root, failure))
        return err::PathNotFound;
    linuxRoot = root.string();
    std::erase_if(cache, [&](const CachedRoot& cached) { return cached.link == link; });
    cache.push_back({link, now, linkInfo.st_ino, linkInfo.st_ctim, linuxRoot});
    return err::Success;
}

DriveType GetDriveType(std::string_view rootPath)
{
    std::string linuxRoot;
    if (LinuxRootOf(rootPath, linuxRoot) != err::Success)
        return DriveType::NoRootDir;
    struct statfs filesystem {};
    struct stat info {};
    // Both calls are needed: statfs supplies the filesystem type, and stat supplies the device
    // number used for the removable check.
    if (::statfs(linuxRoot.c_str(), &filesystem) != 0 || ::stat(linuxRoot.c_str(), &info) != 0)
        return DriveType::Unknown;
    const DriveType type = TypeOfFilesystem(static_cast<long>(filesystem.f_type));
    if (type == DriveType::Fixed && IsRemovableDevice(info.st_dev))
        return DriveType::Removable;
    return type;
}

ErrorCode GetDiskSpace(std::string_view windowsPath, DiskSpace& space)
{
    std::string linuxPath;
    if (const ErrorCode code = ToLinuxPath(windowsPath, linuxPath); code != err::Success)
        return code;
    struct statvfs volume {};
    if (::statvfs(linuxPath.c_str(), &volume) != 0)
        return ErrorFromErrno(errno);
    // Casting to 64 bits before multiplying keeps large block counts from overflowing. Example:
    // f_bavail 1000 with f_frsize 4096 gives 4,096,000 bytes. f_bavail counts only the blocks an
    // unprivileged caller may use.
    space.freeBytesForCaller = static_cast<std::uint64_t>(volume.f_bavail) * volume.f_frsize;
    space.totalBytes = static_cast<std::uint64_t>(volume.f_blocks) * volume.f_frsize;
    space.totalFreeBytes = static_cast<std::uint64_t>(volume.f_bfree) * volume.f_frsize;
    return err::Success;
}

ErrorCode GetVolumeLabel(std::string_view rootPath, std::string& label)
{
    std::string linuxRoot;
    if (const ErrorCode code = LinuxRootOf(rootPath, linuxRoot); code != err::Success)
        return code;
    struct stat root {};
    if (::stat(linuxRoot.c_str(), &root) != 0)
        return ErrorFromErrno(errno);
    label.clear();
    std::error_code failure;
    for (fs::directory_iterator it("/dev/disk/by-label", failure), end; !failure && it != end; it.increment(failure)) {
        struct stat device {};
        // stat follows each by-label link to its block device, whose device number is compared
        // with the device that holds the drive root.
        if (::stat(it->path().c_str(), &device) == 0 && S_ISBLK(device.st_mode) && device.st_rdev == root.st_dev) {
            label = it->path().filename().string();
            break;
        }
    }
    // Success is returned even when no label matched or the label folder could not be read; the
    // label is then empty.
    return err::Success;
}

} // namespace platform::files
