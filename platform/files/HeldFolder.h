#pragma once
// Folders as root reaches them: held open by descriptor and entered one name at a time, never
// through a link. Root works in folders that the shared group may write, and a link planted there
// must not lead it elsewhere. A walk starts at the prefix (whose own path is the administrator's)
// and follows no link below it but a drive letter's in dosdevices/, which only root can change.
// Owners and modes are changed through descriptors too, never by a path that could be swapped
// meanwhile. `kvweb install` and the filtering service set up their folders with these.
#include "errors/ErrorCodes.h"
#include "system/System.h"

#include <filesystem>
#include <string_view>
#include <sys/types.h>

namespace platform::files {

class HeldFolder {
public:
    HeldFolder() = default;

    // The prefix folder.
    static ErrorCode OpenPrefix(HeldFolder& folder);
    // The folder of a drive path ("C:\Spam"): the drive's link followed, every name below it
    // entered without following a link; a name spelled in another case than on disk is found as
    // it is on disk. err::CantResolveFilename when one of them is a link.
    static ErrorCode OpenDrivePath(std::string_view windowsPath, HeldFolder& folder);
    // The same, making the folders that are missing below the drive's root, each with the shared
    // group and `mode` whatever the umask.
    static ErrorCode MakeDrivePath(std::string_view windowsPath, mode_t mode, HeldFolder& folder);

    // A folder inside the prefix (a path such as <prefix>/run/kvweb), reached from the prefix
    // without following a link; folders missing on the way are made 2750 with the shared group,
    // the folder itself with `mode` when it is missing. err::InvalidParameter outside the prefix.
    static ErrorCode MakePrefixFolder(const std::filesystem::path& folder, mode_t mode, HeldFolder& held);
    // A folder of root's own inside the prefix (<prefix>/spool/mail): as above, and every folder
    // on the way left writable by its owner only (one that was there keeps its other bits), the
    // folder itself given `mode`. Once it is held, no one else can put anything in the place of
    // a folder on that way.
    static ErrorCode MakeOwnFolder(const std::filesystem::path& folder, mode_t mode, HeldFolder& held);

    // The folder `name` (one name) inside this one, never through a link: err::CantResolveFilename
    // for a link, err::FileNotFound when missing, err::PathNotFound for anything but a folder.
    ErrorCode OpenBelow(std::string_view name, HeldFolder& folder) const;
    // The same, made first when missing, with the shared group and `mode` whatever the umask.
    ErrorCode MakeBelow(std::string_view name, mode_t mode, HeldFolder& folder) const;

    // Gives this folder an owner and a group ((uid_t)-1, (gid_t)-1: unchanged) and a mode.
    ErrorCode SetOwnerAndMode(uid_t owner, gid_t group, mode_t mode) const;

    bool IsOpen() const { return fd_.IsOpen(); }
    int Descriptor() const { return fd_.Get(); }
    // Hands the descriptor to the caller, who closes it.
    int Release() { return fd_.Release(); }

private:
    explicit HeldFolder(int fd) : fd_(fd) {}
    static ErrorCode WalkDrivePath(std::string_view windowsPath, const mode_t* madeMode, HeldFolder& folder);
    static ErrorCode WalkPrefixPath(const std::filesystem::path& folder, mode_t mode, bool ownerWritesOnly, HeldFolder& held);
    ErrorCode OpenOrMake(std::string_view name, const mode_t* madeMode, HeldFolder& folder) const;
    platform::system::Descriptor fd_;
};

// Gives the file or folder `name` inside `folder` an owner, a group and a mode through a
// descriptor of its own, never through a link (err::CantResolveFilename); err::FileNotFound when
// it is missing. Only plain files and folders are touched.
ErrorCode SetOwnerAndModeBelow(const HeldFolder& folder, std::string_view name, uid_t owner, gid_t group, mode_t mode);

} // namespace platform::files
