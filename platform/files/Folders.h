#pragma once
// Folder creation and the few whole-file operations the system needs, on Windows paths.
#include "errors/ErrorCodes.h"
#include "files/PathTranslation.h"
#include "prefix/PrefixModes.h"

#include <string>
#include <string_view>
#include <unordered_map>

namespace platform::files {

// One level: err::AlreadyExists (183) when it exists, err::PathNotFound (3) when its parent is
// missing.
ErrorCode CreateFolder(std::string_view windowsPath);

// CreateFolder for many folders in a row (an import), with the same outcomes. It remembers for its
// lifetime what it learnt of the folders it made folders in: their names (read once, a folder it
// made itself not at all) and what they hand down to a new folder, so that each folder costs about
// one call. What others add to those folders meanwhile is not seen before the next batch: a
// folder someone else makes meanwhile in another case may be made beside it in the case asked for
// (one in the same case is found, as the make fails).
class FolderBatch {
public:
    ErrorCode Create(std::string_view windowsPath);

private:
    struct Parent {
        std::string linuxPath;
        NamesByFoldedName names;
        prefix::SharedParent modes;
    };
    Parent* ParentOf(const WindowsPath& parsed, std::string& key);
    Parent& Keep(const std::string& key, Parent parent);

    std::unordered_map<std::string, Parent> parents_; // by the case-folded Windows path
};

bool FileExists(std::string_view windowsPath);   // a file or a folder
bool FolderExists(std::string_view windowsPath);

ErrorCode DeleteFile(std::string_view windowsPath);
// Replaces `to` in one step when it exists, so that a reader sees the old file or the new one.
ErrorCode ReplaceFile(std::string_view from, std::string_view to);

} // namespace platform::files
