#pragma once
// Who may reach what in the prefix. root owns it; the group `korvane` (the web account's) shares
// the quarantine and the web object's files and reads the registry; others get nothing:
// - the prefix itself, run/ and dosdevices/ are 2750: the group may look but never write there,
//   since whoever can replace registry.db or a drive link changes what root runs;
// - drive_c/ and the quarantine's root are 3770: the group makes its own entries there, and the
//   sticky bit keeps it from renaming or removing root's, which root walks into;
// - every other folder is 2770 (setgid, so what is made inside keeps the group), files 0660;
// - the registry file is 0640 (SQLite gives its -wal and -shm files the same owner and mode).
// Where the group does not exist the caller's own group takes its place, with the same modes.
#include "errors/ErrorCodes.h"

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

namespace platform::prefix {

inline constexpr mode_t RootFolderMode = 02750;
inline constexpr mode_t SharedFolderMode = 02770;
inline constexpr mode_t StickySharedFolderMode = 03770;
inline constexpr mode_t SharedFileMode = 0660;
inline constexpr mode_t RegistryFileMode = 0640;
// The mask under which services run: files 0660 and folders 0770 unless said otherwise.
inline constexpr mode_t ServiceUmask = 007;

// The group named by $KORVANE_GROUP, else "korvane"; nullopt when there is no such group.
std::optional<gid_t> SharedGroup();

// Makes one folder with `mode` whatever the umask, in the shared group where there is one.
// err::AlreadyExists when it is there: an existing folder keeps its modes.
ErrorCode CreateSharedFolder(const std::filesystem::path& folder, mode_t mode);

// What a folder hands down to the folders made in it, as far as one look at it and at its first
// new child told. Callers that make many folders in a row (an import) keep one per folder, so
// that a parent is looked at once and a folder born right under it tells the same of the rest.
struct SharedParent {
    bool looked = false;    // the fields below are known
    bool inherits = false;  // setgid in the shared group: a folder made in it is born in the group
    bool bornRight = false; // a folder made in it came out with the mode asked for
};

// CreateSharedFolder of `parent`/`name`, using and updating what `known` says of the parent;
// `child` receives what is thereby known of the new folder (nothing unless it was born right).
ErrorCode CreateSharedFolderIn(const std::string& parent, SharedParent& known, const std::string& name, mode_t mode,
                               SharedParent& child);

// Gives a file or folder just made the shared group and `mode`, through a descriptor opened
// without following a link (a link put in its place meanwhile is left alone).
void ApplySharedMode(const std::filesystem::path& path, mode_t mode);
// The same for an open file or folder.
void ApplySharedMode(int fd, mode_t mode);

// Gives an open file or folder an owner and a group ((uid_t)-1, (gid_t)-1: unchanged) and then
// `mode`, since a change of owner may clear the setgid bit.
ErrorCode SetOwnerAndMode(int fd, uid_t owner, gid_t group, mode_t mode);

// What of the prefix is open to other accounts: the prefix and two levels below it (the
// registry, run/, log/, the drives and the quarantine's root), links not followed. Empty when
// nothing is; else one line naming each path with its mode, for the service's log.
std::string PrefixExposureReport();

} // namespace platform::prefix
