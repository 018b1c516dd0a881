#pragma once
// Folder creation and the few whole-file operations the system needs, on Windows paths.
#include "errors/ErrorCodes.h"

#include <string_view>

namespace platform::files {

// One level: err::AlreadyExists (183) when it exists, err::PathNotFound (3) when its parent is
// missing.
ErrorCode CreateFolder(std::string_view windowsPath);

bool FileExists(std::string_view windowsPath);   // a file or a folder
bool FolderExists(std::string_view windowsPath);

ErrorCode DeleteFile(std::string_view windowsPath);
// Replaces `to` in one step when it exists, so that a reader sees the old file or the new one.
ErrorCode ReplaceFile(std::string_view from, std::string_view to);

} // namespace platform::files
