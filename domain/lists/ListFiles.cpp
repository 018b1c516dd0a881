/*
 * Paths are built by plain concatenation: the own file goes under the quarantine root in a folder
 * named by the user id, and the global file goes in the program folder. Both roots are used as
 * they stand, with no separator added.
 */
#include "domain/lists/ListFiles.h"

#include "domain/base/SingleName.h"
#include "domain/quarantine/QuarantineLayout.h"
#include "files/Folders.h"

namespace korvane {

const char* ListFileName(ListFile list)
{
    switch (list) {
    case ListFile::Friends:
        return "friends.txt";
    case ListFile::Phrases:
        return "phrases.txt";
    case ListFile::WordList:
        return "wordlist.txt";
    }
    // None of the three enumerators reaches this; only a value cast in from outside gets the empty
    // name.
    return "";
}

std::string OwnListFile(const config::StoreFolders& folders, std::string_view userId, ListFile list)
{
    // An id that IsSingleName rejects gets no own file, so reading falls back to the global file.
    if (folders.quarantineRoot.empty() || !IsSingleName(userId))
        return {};
    return folders.quarantineRoot + std::string(userId) + "\\" + ListFileName(list);
}

std::string GlobalListFile(const config::StoreFolders& folders, ListFile list)
{
    if (list == ListFile::Phrases || folders.programFolder.empty())
        return {};
    return folders.programFolder + ListFileName(list);
}

std::string ListFileToRead(const config::StoreFolders& folders, std::string_view userId, ListFile list)
{
    std::string own = OwnListFile(folders, userId, list);
    // A missing own file falls through to the global one. For phrases that is empty, so the reader
    // then reads nothing.
    if (!own.empty() && platform::files::FileExists(own))
        return own;
    return GlobalListFile(folders, list);
}

std::string ListFileToWrite(const config::StoreFolders& folders, std::string_view userId, ListFile list)
{
    // Only the administrator's wordlist follows the read path; his friends and phrases still go to
    // his own folder.
    if (list == ListFile::WordList && IsAdministrator(userId))
        return ListFileToRead(folders, userId, list);
    return OwnListFile(folders, userId, list);
}

} // namespace korvane
