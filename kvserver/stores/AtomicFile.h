#pragma once
// Rewriting list files: under a lock per file, by a temporary file that is flushed, renamed over
// the old one and its folder flushed, so that parallel conversations lose no entry, a reader sees
// the old list or the new one, and a crash or power cut leaves one of them whole. The folders
// below the configured base are walked without following links.
#include "errors/ErrorCodes.h"
#include "stores/NoFollowFolder.h"

#include <functional>
#include <string>
#include <vector>

namespace kvserver {

struct PlacedFile {
    std::string base;                 // a drive path that the configuration names
    std::vector<std::string> folders; // below it, each one name, made when missing
    std::string name;
};

// Reads the file (empty when missing), lets `change` edit the text, and writes the result back
// when `change` returns true. A link where the file or a folder should be is refused.
platform::ErrorCode RewriteFile(const PlacedFile& file, const std::function<bool(std::string& text)>& change);

// Removes what a writer killed between creating its temporary file and renaming it left in
// `folder` ("friends.txt.new1234"); the number of files removed.
int RemoveWriterLeftovers(const NoFollowFolder& folder);

} // namespace kvserver
