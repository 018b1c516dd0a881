#pragma once
// The list files and which of them applies to whom. A user's own file lies in the account folder;
// the friends list and the filters also have a global file in the program folder, which applies
// to whoever has no file of their own. Both the readers (the web object) and the writer (the
// filtering service) pick files here, so a change lands in the file that is read back.
#include "domain/config/ConfigKey.h"

#include <string>
#include <string_view>

namespace korvane {

enum class ListFile { Friends, Phrases, WordList };

const char* ListFileName(ListFile list); // "friends.txt", "phrases.txt", "wordlist.txt"

// MailPath + user id + "\" + name; empty when the id is not a single name or MailPath is unset.
std::string OwnListFile(const config::StoreFolders& folders, std::string_view userId, ListFile list);

// Program Path + name; empty for the phrases, which have no global file, or when Program Path is unset.
std::string GlobalListFile(const config::StoreFolders& folders, ListFile list);

// The file a reader reads: the user's own when it exists, else the global one.
std::string ListFileToRead(const config::StoreFolders& folders, std::string_view userId, ListFile list);

// The file a change goes to: the administrator's filters go where they are read from (his own file
// when he has one, else the global file); every other change goes to the user's own file.
std::string ListFileToWrite(const config::StoreFolders& folders, std::string_view userId, ListFile list);

} // namespace korvane
