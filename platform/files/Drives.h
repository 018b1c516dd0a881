#pragma once
// Drive letters: links in the prefix's dosdevices folder, as in a Wine prefix. "c:" links to the
// prefix's drive_c, "z:" to "/"; an administrator adds a drive by adding a link.
#include "errors/ErrorCodes.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::files {

// Makes dosdevices with its c: and z: links, and drive_c, when they are missing.
ErrorCode EnsureDrives();

// The Linux folder that a drive letter stands for (resolved, without a trailing slash except for
// "/"). err::PathNotFound for a letter without a link or with a dangling one.
ErrorCode DriveRoot(char letter, std::string& linuxRoot);

// Windows's drive types.
enum class DriveType : std::uint32_t {
    Unknown = 0,
    NoRootDir = 1,
    Removable = 2,
    Fixed = 3,
    Remote = 4,
    Optical = 5,
    RamDisk = 6,
};

// For a root path such as "C:\".
DriveType GetDriveType(std::string_view rootPath);

struct DiskSpace {
    std::uint64_t freeBytesForCaller = 0;
    std::uint64_t totalBytes = 0;
    std::uint64_t totalFreeBytes = 0;
};

ErrorCode GetDiskSpace(std::string_view windowsPath, DiskSpace& space);

// The label of the file system that holds the drive, from the system's list of labelled block
// devices; empty when it has none.
ErrorCode GetVolumeLabel(std::string_view rootPath, std::string& label);

} // namespace platform::files
