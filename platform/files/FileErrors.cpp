/*
 * Maps a failed file call's errno to a Windows-style code; for ENOENT it checks whether the parent
 * folder exists to choose between the two.
 */
#include "files/FileErrors.h"

#include "errors/LastError.h"

#include <cerrno>
#include <sys/stat.h>

namespace platform::files {

ErrorCode ErrorForPath(int errnoValue, const std::string& linuxPath)
{
    if (errnoValue == ENOENT) {
        const std::size_t slash = linuxPath.find_last_of('/');
        // For "/x" the slash is at 0, so the parent is "/" rather than an empty string.
        const std::string parent = slash == 0 ? "/" : linuxPath.substr(0, slash);
        struct stat info {};
        const bool parentIsFolder = ::stat(parent.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
        return parentIsFolder ? err::FileNotFound : err::PathNotFound;
    }
    if (errnoValue == ENOTDIR)
        return err::PathNotFound;
    return ErrorFromErrno(errnoValue);
}

} // namespace platform::files
