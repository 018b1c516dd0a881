#pragma once
// Reading message files, each opened with all other access denied so that a file the filtering
// service still writes (or is deleting) is not read half-way.
#include "files/File.h"

#include <chrono>
#include <string>
#include <string_view>

namespace korvane {

// Opens a message file for reading with all other access denied. The open is the check that no
// one else holds the file, so it is made even when the file's head is known already.
enum class HeadOpen { Opened, Refused, NotThere };
bool OpenMessage(const std::string& path, platform::files::File& file);
// The same for the file of that name (as spelled) in a folder held open. NotThere, with nothing
// opened, when the folder holds no such file, so the caller can look for it by its path instead.
HeadOpen OpenMessageIn(const platform::files::FolderHandle& folder, const std::string& name,
                       platform::files::File& file);

// The head of a message opened as above: pieces of at most 1023 bytes, each up to its first zero
// byte, until at least 2048 bytes were read or the file ends; at most 3069 bytes.
void ReadMessageHead(platform::files::File& file, std::string& head);
// The same head from the file's first bytes (at most 3069 of them count), read by someone else.
void HeadOfFirstBytes(std::string_view firstBytes, std::string& head);

// The whole message: pieces of at most 1024 bytes, each up to its first zero byte, until a piece
// comes back short. Empty when it cannot be opened.
std::string ReadMessageFile(const std::string& path);

} // namespace korvane
