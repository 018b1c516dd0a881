#include "files/Folders.h"
#include "prefix/PrefixModes.h"

#include "files/FileErrors.h"
#include "files/PathTranslation.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::files {

namespace {

bool StatOf(std::string_view windowsPath, struct stat& info)
{
    std::string linuxPath;
    return ToLinuxPath(windowsPath, linuxPath) == err::Success && ::stat(linuxPath.c_str(), &info) == 0;
}

} // namespace

ErrorCode CreateFolder(std::string_view windowsPath)
{
    std::string linuxPath;
    if (const ErrorCode code = ToLinuxPath(windowsPath, linuxPath); code != err::Success)
        return code;
    // Every folder the system makes holds shared state (the quarantine, imports): the group's,
    // nothing for others, whatever the caller's umask.
    const ErrorCode code = prefix::CreateSharedFolder(linuxPath, prefix::SharedFolderMode);
    if (code == err::Success)
        NoteCreated(linuxPath);
    return code == err::FileNotFound ? err::PathNotFound : code; // a missing parent
}

bool FileExists(std::string_view windowsPath)
{
    struct stat info {};
    return StatOf(windowsPath, info);
}

bool FolderExists(std::string_view windowsPath)
{
    struct stat info {};
    return StatOf(windowsPath, info) && S_ISDIR(info.st_mode);
}

ErrorCode DeleteFile(std::string_view windowsPath)
{
    std::string linuxPath;
    if (const ErrorCode code = ToLinuxPath(windowsPath, linuxPath); code != err::Success)
        return code;
    struct stat info {};
    if (::lstat(linuxPath.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return err::AccessDenied;
    return ::unlink(linuxPath.c_str()) == 0 ? err::Success : ErrorForPath(errno, linuxPath);
}

ErrorCode ReplaceFile(std::string_view from, std::string_view to)
{
    std::string source, target;
    if (const ErrorCode code = ToLinuxPath(from, source); code != err::Success)
        return code;
    if (const ErrorCode code = ToLinuxPath(to, target); code != err::Success)
        return code;
    return std::rename(source.c_str(), target.c_str()) == 0 ? err::Success : ErrorForPath(errno, source);
}

} // namespace platform::files
