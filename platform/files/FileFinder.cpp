/*
 * Lists the entries of one folder that match a Windows name pattern, one entry per call. FindFirst
 * translates the folder part, opens it and keeps the folder, pattern and detail level that
 * FindNext reads. A pattern without wildcards is looked up by name through FindOne instead of
 * listing the folder. Fill takes the kind from the listing where it can and otherwise stats the
 * entry.
 */
#include "files/FileFinder.h"

#include "files/FileErrors.h"
#include "files/FileTimes.h"
#include "files/PathTranslation.h"
#include "files/WildcardMatch.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace platform::files {

namespace {

std::uint32_t AttributesOf(const char* name, const struct stat& info)
{
    // Anything that is not a folder counts as Archive; ReadOnly follows only the owner's write
    // bit, and Hidden marks dot-names other than "." and "..".
    std::uint32_t attributes = S_ISDIR(info.st_mode) ? attribute::Directory : attribute::Archive;
    if (!(info.st_mode & S_IWUSR))
        attributes |= attribute::ReadOnly;
    if (name[0] == '.' && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0)
        attributes |= attribute::Hidden;
    return attributes;
}

bool IsDotEntry(const char* name) { return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0; }

} // namespace

FileFinder::FileFinder() : directory_(nullptr, &::closedir) {}

FileFinder::~FileFinder() = default;

void FileFinder::Close() { directory_.reset(); }

ErrorCode FileFinder::FindFirst(std::string_view pattern, FindData& data, FindDetail detail)
{
    Close();
    // Reset so that a finder reused after a one-name lookup lists again instead of reporting
    // NoMoreFiles.
    exhausted_ = false;
    const std::size_t separator = pattern.find_last_of("\\/");
    if (separator == std::string_view::npos)
        return err::PathNotFound;
    WindowsPath folder;
    // The folder part is parsed only to learn whether it is a drive root, which has no components.
    if (const ErrorCode code = ParseWindowsPath(pattern.substr(0, separator + 1), folder); code != err::Success)
        return code;
    if (const ErrorCode code = ToLinuxPath(pattern.substr(0, separator + 1), folder_); code != err::Success)
        return code;
    directory_.reset(::opendir(folder_.c_str()));
    if (!directory_)
        return errno == ENOENT ? err::PathNotFound : ErrorForPath(errno, folder_ + "/x");
    pattern_ = std::string(pattern.substr(separator + 1));
    detail_ = detail;
    atDriveRoot_ = folder.components.empty();
    // A pattern ending in a separator, such as "C:\Spam\", names no entry.
    if (pattern_.empty()) {
        Close();
        return err::FileNotFound;
    }
    if (!HasWildcards(pattern_))
        return FindOne(data);
    const ErrorCode code = FindNext(data);
    // When the very first call finds nothing, the result is FileNotFound and the finder is closed;
    // later calls report NoMoreFiles instead.
    if (code == err::NoMoreFiles) {
        Close();
        return err::FileNotFound;
    }
    return code;
}

ErrorCode FileFinder::FindNext(FindData& data)
{
    if (!directory_)
        return err::InvalidHandle;
    if (exhausted_)
        return err::NoMoreFiles;
    while (const dirent* entry = ::readdir(directory_.get())) {
        // "." and ".." are left out only at a drive root.
        if (atDriveRoot_ && IsDotEntry(entry->d_name))
            continue;
        if (!MatchesPattern(entry->d_name, pattern_))
            continue;
        // An entry that was removed between readdir and stat is skipped, and the loop goes on to
        // the next one.
        if (Fill(entry->d_name, entry->d_type, data))
            return err::Success;
    }
    return err::NoMoreFiles;
}

ErrorCode FileFinder::FindOne(FindData& data)
{
    // A name without wildcards names at most one entry: look it up instead of listing the folder.
    std::string spelled;
    if (!FindNameInFolder(folder_, pattern_, spelled) || (atDriveRoot_ && IsDotEntry(spelled.c_str())) ||
        !Fill(spelled.c_str(), DT_UNKNOWN, data)) {
        Close();
        return err::FileNotFound;
    }
    // The single entry has been delivered, so the next FindNext returns NoMoreFiles without
    // reading the stream.
    exhausted_ = true;
    return err::Success;
}

bool FileFinder::Fill(const char* name, unsigned char type, FindData& data) const
{
    data = FindData{};
    data.name = name;
    // With NamesAndKinds, stat is skipped only when the listing gives a folder or a regular file;
    // DT_UNKNOWN, links and other types are still statted.
    const bool kindKnown = type == DT_DIR || type == DT_REG;
    if (detail_ == FindDetail::NamesAndKinds && kindKnown) {
        data.isDirectory = type == DT_DIR;
        return true;
    }
    struct stat info {};
    const int folder = ::dirfd(directory_.get());
    // Follow links as Windows would see their targets; a dangling link is listed as itself.
    if (::fstatat(folder, name, &info, 0) != 0 && ::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return false; // removed while we listed
    data.isDirectory = S_ISDIR(info.st_mode);
    data.attributes = AttributesOf(name, info);
    data.size = S_ISDIR(info.st_mode) ? 0 : static_cast<std::uint64_t>(info.st_size);
    data.lastWriteTime = TimeFromTimespec(info.st_mtim);
    return true;
}

ErrorCode GetFileAttributes(std::string_view windowsPath, std::uint32_t& attributes)
{
    attributes = attribute::Invalid;
    std::string linuxPath;
    if (const ErrorCode code = ToLinuxPath(windowsPath, linuxPath); code != err::Success)
        return code;
    struct stat info {};
    if (::stat(linuxPath.c_str(), &info) != 0)
        return ErrorForPath(errno, linuxPath);
    const std::size_t slash = linuxPath.find_last_of('/');
    // Without a slash, npos + 1 wraps to 0 and the whole path is taken as the name.
    attributes = AttributesOf(linuxPath.c_str() + slash + 1, info);
    return err::Success;
}

} // namespace platform::files
