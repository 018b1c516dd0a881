#include "files/PathTranslation.h"

#include "files/Drives.h"

#include <cctype>
#include <dirent.h>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <system_error>

namespace platform::files {

namespace fs = std::filesystem;

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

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
    return folder == "/" ? "/" + name : folder + "/" + name;
}

using DirectoryHandle = std::unique_ptr<DIR, int (*)(DIR*)>;

} // namespace

bool FindNameInFolder(const std::string& folder, const std::string& name, std::string& found)
{
    struct stat info {};
    if (::lstat(Join(folder, name).c_str(), &info) == 0) {
        found = name;
        return true;
    }
    DirectoryHandle directory(::opendir(folder.c_str()), &::closedir);
    if (!directory)
        return false;
    while (const dirent* entry = ::readdir(directory.get())) {
        if (EqualsIgnoringAsciiCase(entry->d_name, name)) {
            found = entry->d_name;
            return true;
        }
    }
    return false;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

ErrorCode ParseWindowsPath(std::string_view path, WindowsPath& parsed)
{
    if (path.find('\0') != std::string_view::npos)
        return err::PathNotFound;
    if (path.size() < 2 || path[1] != ':' || !std::isalpha(static_cast<unsigned char>(path[0])))
        return err::PathNotFound; // no drive, a UNC path or a relative path
    WindowsPath result;
    result.drive = static_cast<char>(std::tolower(static_cast<unsigned char>(path[0])));
    // "C:name" is taken from the drive's root: the root is every drive's current folder here.
    for (std::string_view piece : SplitComponents(path.substr(2))) {
        if (piece == ".")
            continue;
        if (piece == "..") {
            if (!result.components.empty())
                result.components.pop_back();
            continue;
        }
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
    if (parsed.components.empty() || ::lstat(exact.c_str(), &info) == 0) {
        linuxPath = std::move(exact);
        return err::Success;
    }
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
    if (linuxPath.empty() || linuxPath.front() != '/' || linuxPath.find('\0') != std::string_view::npos)
        return err::InvalidParameter;
    std::error_code failure;
    const std::string path = fs::weakly_canonical(fs::path(linuxPath), failure).string();
    if (failure)
        return err::PathNotFound;
    char bestDrive = 0;
    std::size_t bestLength = 0;
    for (char letter = 'a'; letter <= 'z'; ++letter) {
        std::string root;
        if (DriveRoot(letter, root) != err::Success)
            continue;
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
    if (rest.empty() || rest.front() != '\\')
        rest.insert(rest.begin(), '\\');
    windowsPath = std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(bestDrive)))) + ":" + rest;
    return err::Success;
}

} // namespace platform::files
