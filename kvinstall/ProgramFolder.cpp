/*
 * Finds the running program's folder through /proc/self/exe. It gives that folder as a Linux path,
 * or through path translation as a drive path ending in a backslash.
 */
#include "ProgramFolder.h"

#include "files/PathTranslation.h"

#include <system_error>

namespace kvinstall {

std::filesystem::path ProgramFolderPath()
{
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    // If the link cannot be read, the result is an empty path.
    return error ? std::filesystem::path() : self.parent_path();
}

std::string GetProgramFolder()
{
    std::string folder;
    // A failed translation yields an empty string instead of a folder.
    if (platform::files::ToWindowsPath(ProgramFolderPath().string(), folder) != platform::err::Success)
        return {};
    if (folder.empty() || folder.back() != '\\')
        folder += '\\';
    return folder;
}

} // namespace kvinstall
