/*
 * Turns drive-letter paths into Linux paths under each drive's root folder and back, finding each
 * existing component in the case it has on disk. ParseWindowsPath reduces a path to a drive letter
 * and components. ToLinuxPath joins them onto the root from DriveRoot: it tries the path as
 * spelled, then the last name inside its parent folder, then each component in turn through
 * FindNameInFolder. Case-insensitive lookups use a per-thread cache of folder listings keyed by
 * folded name, read again whenever a folder's inode or modification time differs from the cached
 * one. ToWindowsPath goes the other way, choosing the drive whose root most closely holds the
 * path.
 */
#include "files/PathTranslation.h"
#include "ascii/Ascii.h"

#include "files/Drives.h"

#include <cctype>
#include <dirent.h>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <system_error>
#include <unordered_map>

namespace platform::files {

namespace fs = std::filesystem;

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Splits on either slash and drops empty pieces, so runs of slashes and leading or trailing
// slashes give nothing: "\a//b\" gives "a" and "b". The loop runs while start <= size so that a
// piece ending at the string's end is still taken.
std::vector<std::string_view> SplitComponents(std::string_view rest)
{
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= rest.size()) {
        std::size_t end = start;
        while (end < rest.size() && !IsSeparator(rest[end]))
            ++end;
        if (end > start)
            pieces.push_back(rest.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

std::string Join(const std::string& folder, const std::string& name)
{
    // Avoids a doubled slash when the folder is the root: Join("/", "x") is "/x".
    return folder == "/" ? "/" + name : folder + "/" + name;
}

using DirectoryHandle = std::unique_ptr<DIR, int (*)(DIR*)>;

} // namespace

namespace {

// The names of a folder by their case-folded form, as of the folder's last change. Looking up a
// name that is not spelled as on disk then costs one stat, not a scan of the folder: creating
// many entries in one large folder stays linear.
struct FolderIndex {
    // With `changed`, records the folder state the names were read from; SameChange compares both.
    ino_t inode = 0;
    struct timespec changed {};
    NamesByFoldedName byFolded;
};

constexpr std::size_t IndexedFolders = 64;
// Each thread keeps its own cache, so no lock guards it, and NoteCreated updates only the calling
// thread's copy.
thread_local std::unordered_map<std::string, FolderIndex> folderIndexes;


// A cached index holds only while the folder has the same inode and the same modification time to
// the nanosecond; adding, removing or renaming an entry changes a folder's modification time.
bool SameChange(const FolderIndex& index, const struct stat& info)
{
    return index.inode == info.st_ino && index.changed.tv_sec == info.st_mtim.tv_sec &&
           index.changed.tv_nsec == info.st_mtim.tv_nsec;
}

void ReadFoldedNames(DIR* directory, NamesByFoldedName& names)
{
    while (const dirent* entry = ::readdir(directory))
        names.emplace(FoldedName(entry->d_name), entry->d_name); // the first of equal names wins
}

// The index of a folder whose stat the caller has just taken.
const FolderIndex* CurrentIndexOf(const std::string& folder, const struct stat& info)
{
    // The caller's stat is reused, so a current index costs no further system call.
    if (auto found = folderIndexes.find(folder); found != folderIndexes.end() && SameChange(found->second, info))
        return &found->second;
    DirectoryHandle directory(::opendir(folder.c_str()), &::closedir);
    if (!directory)
        return nullptr;
    // At the cap, folders with fewer than 1024 names go first; if that frees nothing, the whole
    // cache is dropped. Example: 64 cached folders, 10 of them large, leave 10, and the new folder
    // is then added.
    if (folderIndexes.size() >= IndexedFolders) {
        // Small folders are cheap to read again; a large one is what the index is for.
        std::erase_if(folderIndexes, [](const auto& entry) { return entry.second.byFolded.size() < 1024; });
        if (folderIndexes.size() >= IndexedFolders)
            folderIndexes.clear();
    }
    FolderIndex& index = folderIndexes[folder];
    // Overwrites any stale entry for this folder, emptying its names before they are read again.
    index = FolderIndex{info.st_ino, info.st_mtim, {}};
    ReadFoldedNames(directory.get(), index.byFolded);
    return &index;
}

const FolderIndex* CurrentIndex(const std::string& folder)
{
    struct stat info {};
    // A missing path or a non-folder gives no index, which FindFoldedName treats as no match.
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return nullptr;
    return CurrentIndexOf(folder, info);
}

// The name in the folder that equals `name` without regard to case, by the folder's index.
bool FindFoldedName(const FolderIndex* index, const std::string& name, std::string& found)
{
    if (!index)
        return false;
    const auto entry = index->byFolded.find(FoldedName(name));
    if (entry == index->byFolded.end())
        return false;
    found = entry->second;
    return true;
}

} // namespace

bool FindNameInFolder(const std::string& folder, const std::string& name, std::string& found)
{
    struct stat info {};
    // lstat counts an entry as existing even when it is a dangling symbolic link; only when
    // nothing has the exact name is the folder index consulted.
    if (::lstat(Join(folder, name).c_str(), &info) == 0) {
        found = name;
        return true;
    }
    return FindFoldedName(CurrentIndex(folder), name, found);
}

// Changes only a folder this thread has already cached, and then takes the folder's current
// modification time as the index's own, so the next lookup finds it current. An uncached folder, a
// failed stat or a path without a slash leave everything as it was.
void NoteCreated(const std::string& linuxPath)
{
    const std::size_t slash = linuxPath.find_last_of('/');
    if (slash == std::string::npos)
        return;
    // "/x" gives the folder "/", "/d/x" gives "/d".
    const std::string folder = slash == 0 ? "/" : linuxPath.substr(0, slash);
    const auto found = folderIndexes.find(folder);
    struct stat info {};
    if (found == folderIndexes.end() || ::stat(folder.c_str(), &info) != 0)
        return;
    const std::string name = linuxPath.substr(slash + 1);
    found->second.byFolded.emplace(FoldedName(name), name);
    found->second.changed = info.st_mtim;
}

std::string FoldedName(std::string_view name) { return ascii::Lowered(name); }

bool ReadFoldedNames(const std::string& linuxFolder, NamesByFoldedName& names)
{
    DirectoryHandle directory(::opendir(linuxFolder.c_str()), &::closedir);
    if (!directory)
        return false;
    ReadFoldedNames(directory.get(), names);
    return true;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    return ascii::EqualIgnoringCase(a, b);
}

ErrorCode ParseWindowsPath(std::string_view path, WindowsPath& parsed)
{
    // The path later reaches C calls that stop at a NUL, so one inside it is refused.
    if (path.find('\0') != std::string_view::npos)
        return err::PathNotFound;
    // "C:\x" passes; "\\server\x", "x\y" and "1:\x" are refused.
    if (path.size() < 2 || path[1] != ':' || !std::isalpha(static_cast<unsigned char>(path[0])))
        return err::PathNotFound; // no drive, a UNC path or a relative path
    WindowsPath result;
    result.drive = ascii::ToLower(path[0]);
    // "C:name" is taken from the drive's root: the root is every drive's current folder here.
    for (std::string_view piece : SplitComponents(path.substr(2))) {
        if (piece == ".")
            continue;
        // ".." at the root is dropped: "C:\..\a" gives the components {"a"}.
        if (piece == "..") {
            if (!result.components.empty())
                result.components.pop_back();
            continue;
        }
        // A colon inside a component, as in "C:\a:b", gives InvalidName.
        if (piece.find(':') != std::string_view::npos)
            return err::InvalidName;
        result.components.emplace_back(piece);
    }
    parsed = std::move(result);
    return err::Success;
}

ErrorCode ToLinuxPathAsSpelled(std::string_view windowsPath, std::string& linuxPath)
{
    WindowsPath parsed;
    if (const ErrorCode code = ParseWindowsPath(windowsPath, parsed); code != err::Success)
        return code;
    std::string path;
    if (const ErrorCode code = DriveRoot(parsed.drive, path); code != err::Success)
        return code;
    for (const std::string& component : parsed.components)
        path = Join(path, component);
    linuxPath = std::move(path);
    return err::Success;
}

ErrorCode ToLinuxPath(std::string_view windowsPath, std::string& linuxPath)
{
    WindowsPath parsed;
    if (const ErrorCode code = ParseWindowsPath(windowsPath, parsed); code != err::Success)
        return code;
    std::string current;
    if (const ErrorCode code = DriveRoot(parsed.drive, current); code != err::Success)
        return code;
    // Usually every component exists as spelled: one look settles that.
    std::string exact = current;
    for (const std::string& component : parsed.components)
        exact = Join(exact, component);
    struct stat info {};
    // No components means the drive root itself, returned without a stat.
    if (parsed.components.empty() || ::lstat(exact.c_str(), &info) == 0) {
        linuxPath = std::move(exact);
        return err::Success;
    }
    // Usually only the last name is new (a file or folder about to be made, or spelled in another
    // case): one look at its folder as spelled settles the rest.
    const std::size_t slash = exact.find_last_of('/');
    // The components are not empty here, so `exact` holds a slash past the root; it is at 0 only
    // when the root is "/" and there is one component.
    const std::string parent = slash == 0 ? "/" : exact.substr(0, slash);
    if (::stat(parent.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        std::string spelled = parsed.components.back();
        // FindFoldedName leaves `spelled` untouched when nothing matches, so a name about to be
        // created keeps its spelling. Example: "/d/Docs" exists, "readme.TXT" does not,
        // "README.txt" does: the result is "/d/Docs/README.txt".
        FindFoldedName(CurrentIndexOf(parent, info), spelled, spelled);
        linuxPath = Join(parent, spelled);
        return err::Success;
    }
    // Reached when the parent is missing as spelled: walks down from the root correcting each
    // component's case while every earlier one was found; after the first miss the rest are
    // appended as given.
    bool onDisk = true;
    for (const std::string& component : parsed.components) {
        std::string spelled = component;
        if (onDisk)
            onDisk = FindNameInFolder(current, component, spelled);
        current = Join(current, onDisk ? spelled : component);
    }
    linuxPath = std::move(current);
    return err::Success;
}

ErrorCode ToWindowsPath(std::string_view linuxPath, std::string& windowsPath)
{
    // An empty, relative or NUL-holding path gives InvalidParameter.
    if (linuxPath.empty() || linuxPath.front() != '/' || linuxPath.find('\0') != std::string_view::npos)
        return err::InvalidParameter;
    std::error_code failure;
    // Resolves ".", ".." and symbolic links for the part that exists, so "/d/x/../y" is compared
    // as "/d/y".
    const std::string path = fs::weakly_canonical(fs::path(linuxPath), failure).string();
    if (failure)
        return err::PathNotFound;
    char bestDrive = 0;
    std::size_t bestLength = 0;
    // Every letter with a root is tried; the longest root that equals or holds the path wins. A
    // root of "/" holds any path but counts as length 0, so any other holding root beats it.
    // Example: roots C "/home/u/c" and Z "/" with "/home/u/c/a" give "C:\a".
    for (char letter = 'a'; letter <= 'z'; ++letter) {
        std::string root;
        if (DriveRoot(letter, root) != err::Success)
            continue;
        // Comparing against root + "/" keeps root "/home/u/c" from holding "/home/u/cd".
        const bool holds = root == "/" || path == root || path.compare(0, root.size() + 1, root + "/") == 0;
        const std::size_t length = root == "/" ? 0 : root.size();
        if (holds && (bestDrive == 0 || length > bestLength)) {
            bestDrive = letter;
            bestLength = length;
        }
    }
    if (bestDrive == 0)
        return err::PathNotFound;
    std::string rest = path.substr(bestLength);
    for (char& c : rest) {
        if (c == '/')
            c = '\\';
    }
    // A path equal to its root leaves `rest` empty, which becomes "\": "C:\".
    if (rest.empty() || rest.front() != '\\')
        rest.insert(rest.begin(), '\\');
    windowsPath = std::string(1, ascii::ToUpper(bestDrive)) + ":" + rest;
    return err::Success;
}

bool IsDrivePath(std::string_view path)
{
    // The letter is not checked here; ParseWindowsPath refuses a non-letter later, so
    // TranslatedDrivePath then gives nullopt. "C:" alone is too short to count.
    return path.size() > 2 && path[1] == ':';
}

std::optional<std::string> TranslatedDrivePath(std::string_view path)
{
    std::string linuxPath;
    if (!IsDrivePath(path) || ToLinuxPath(path, linuxPath) != err::Success)
        return std::nullopt;
    return linuxPath;
}

} // namespace platform::files
