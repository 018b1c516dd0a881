#pragma once
// Reading message files, each opened with all other access denied so that a file the filtering
// service still writes (or is deleting) is not read half-way.
#include "files/File.h"

#include <chrono>
#include <string>

namespace korvane {

// The head of a message: pieces of at most 1023 bytes, each up to its first zero byte, until at
// least 2048 bytes were read or the file ends; at most 3069 bytes. False when it cannot be opened.
// `identity`, when given, receives the identity of the file as opened.
bool ReadMessageHead(const std::string& path, std::string& head, std::chrono::system_clock::time_point& lastWritten,
                     platform::files::FileIdentity* identity = nullptr);

// The same for the file of that name (as spelled) in a folder held open. NotThere, with nothing
// read, when the folder holds no such file, so the caller can look for it by its path instead.
enum class HeadRead { Read, Refused, NotThere };
HeadRead ReadMessageHeadIn(const platform::files::FolderHandle& folder, const std::string& name, std::string& head,
                           std::chrono::system_clock::time_point& lastWritten, platform::files::FileIdentity* identity);

// The whole message: pieces of at most 1024 bytes, each up to its first zero byte, until a piece
// comes back short. Empty when it cannot be opened.
std::string ReadMessageFile(const std::string& path);

} // namespace korvane
