#pragma once
// Windows paths in, Linux paths underneath.
#include "errors/ErrorCodes.h"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform::files {

struct WindowsPath {
    char drive = 0;                      // lower-case letter
    std::vector<std::string> components; // after "." and ".." are resolved
};

// Splits "C:\a\..\b" (either slash) into drive and components. ".." never climbs above the
// drive's root. No drive, UNC paths and NUL bytes give err::PathNotFound; a component with ":"
// gives err::InvalidName.
ErrorCode ParseWindowsPath(std::string_view path, WindowsPath& parsed);

// The Linux path for a Windows path. Each existing component that differs only in ASCII case is
// found as it is spelled on disk; components that do not exist yet are kept as given.
ErrorCode ToLinuxPath(std::string_view windowsPath, std::string& linuxPath);

// The Linux path with every component as given, without looking at the disk: right whenever the
// path exists as spelled, which callers try first and check by using it.
ErrorCode ToLinuxPathAsSpelled(std::string_view windowsPath, std::string& linuxPath);

// The drive path for an absolute Linux path: the drive whose folder holds it most closely wins,
// and "Z:" covers the rest.
ErrorCode ToWindowsPath(std::string_view linuxPath, std::string& windowsPath);

// The spelling on disk of `name` inside a Linux folder: itself when it exists as given, else the
// first entry that differs only in ASCII case.
bool FindNameInFolder(const std::string& linuxFolder, const std::string& name, std::string& spelled);

// Tells the lookup above that this layer has just created the entry, so that the folder need not
// be read again for it.
void NoteCreated(const std::string& linuxPath);

// A folder's entries by their ASCII case-folded names, each the first entry listed with that
// folded name, as the lookup above finds them.
using NamesByFoldedName = std::unordered_map<std::string, std::string>;
std::string FoldedName(std::string_view name);
// Adds the entries of a Linux folder; false when it cannot be read.
bool ReadFoldedNames(const std::string& linuxFolder, NamesByFoldedName& names);

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

// A drive path such as "C:\\x": a letter, a colon and more. Programs and libraries may be named by
// one or by a plain Linux path.
bool IsDrivePath(std::string_view path);

// A drive path translated to its Linux path; nullopt for any other path, or for a drive path
// that does not translate, so that the caller says what such a path means to it.
std::optional<std::string> TranslatedDrivePath(std::string_view path);

} // namespace platform::files
