/*
 * Creates folders and deletes, replaces and tests files by Windows path, translating each path to
 * Linux first and mapping errno to Windows codes. CreateFolder makes one folder per call.
 * FolderBatch caches, for each parent and keyed by its case-folded Windows path, the Linux path,
 * the folded names already present and the modes a new child inherits. A name spelled in another
 * case is made under its on-disk spelling, and each folder it makes is kept as an empty parent for
 * later calls.
 */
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

// The number of cached parents at which Keep prunes the cache.
constexpr std::size_t KeptParents = 1024;

bool StatOf(std::string_view windowsPath, struct stat& info)
{
    std::string linuxPath;
    // A failed translation or a stat error both read as false; the error itself is dropped.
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

FolderBatch::Parent* FolderBatch::ParentOf(const WindowsPath& parsed, std::string& key)
{
    // The key is the drive, a colon, then each component except the last, folded and preceded by a
    // backslash: for C:\Spam\Jo it is "C:\" followed by the folded "Spam".
    key.assign(1, parsed.drive);
    key += ':';
    for (std::size_t i = 0; i + 1 < parsed.components.size(); ++i) {
        key += '\\';
        key += FoldedName(parsed.components[i]);
    }
    if (const auto found = parents_.find(key); found != parents_.end())
        return &found->second;
    // On a cache miss the parent's names are read from disk once; a failed translation or read
    // returns null, and Create then falls back to CreateFolder.
    std::string windowsParent = key + '\\';
    Parent parent;
    if (ToLinuxPath(windowsParent, parent.linuxPath) != err::Success || !ReadFoldedNames(parent.linuxPath, parent.names))
        return nullptr;
    return &Keep(key, std::move(parent));
}

FolderBatch::Parent& FolderBatch::Keep(const std::string& key, Parent parent)
{
    // Pruning keeps only parents holding at least 1024 names; if the cap is still reached after
    // that, everything is dropped.
    if (parents_.size() >= KeptParents) {
        // Small folders are cheap to read again; a large one (the quarantine's root) is what
        // the batch keeps for.
        std::erase_if(parents_, [](const auto& entry) { return entry.second.names.size() < 1024; });
        if (parents_.size() >= KeptParents)
            parents_.clear();
    }
    return parents_.insert_or_assign(key, std::move(parent)).first->second;
}

ErrorCode FolderBatch::Create(std::string_view windowsPath)
{
    WindowsPath parsed;
    if (ParseWindowsPath(windowsPath, parsed) != err::Success || parsed.components.empty())
        return CreateFolder(windowsPath); // its error, or the drive's root
    std::string key;
    Parent* parent = ParentOf(parsed, key);
    if (!parent)
        return CreateFolder(windowsPath); // a missing or unreadable parent: its error
    const std::string& name = parsed.components.back();
    std::string folded = FoldedName(name);
    const auto known = parent->names.find(folded);
    // When the folded name is already known, the on-disk spelling is passed instead of the
    // caller's, so a case variant points at the folder already there.
    const std::string spelled = known == parent->names.end() ? name : known->second;
    prefix::SharedParent child;
    const ErrorCode code =
        prefix::CreateSharedFolderIn(parent->linuxPath, parent->modes, spelled, prefix::SharedFolderMode, child);
    if (code == err::Success) {
        // A folder made here holds nothing yet: nothing to read when folders are made in it.
        Parent made{parent->linuxPath + "/" + spelled, {}, child};
        // Recording the name lets a later Create of the same folder, in any case, find it without
        // reading the folder again.
        parent->names.emplace(folded, spelled);
        // Keyed as ParentOf would build the key for the new folder's own children, so making
        // folders inside it hits the cache.
        Keep(key + '\\' + folded, std::move(made));
    } else if (code == err::FileNotFound || code == err::PathNotFound) {
        // The cached parent no longer matches the disk, so it is dropped and read again on the
        // next call.
        parents_.erase(key); // gone meanwhile
    }
    return code == err::FileNotFound ? err::PathNotFound : code;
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
    // lstat is used, so a link to a folder is unlinked like a file, while a real folder gets
    // AccessDenied.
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
    // Errors are mapped against the source path, so the source's parent decides between
    // FileNotFound and PathNotFound.
    return std::rename(source.c_str(), target.c_str()) == 0 ? err::Success : ErrorForPath(errno, source);
}

} // namespace platform::files
