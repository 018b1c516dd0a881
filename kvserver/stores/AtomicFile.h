#pragma once
// Rewriting list files: under a lock per file, by a temporary file renamed over the old one, so
// that parallel conversations lose no entry and a reader sees the old list or the new one.
#include "errors/ErrorCodes.h"

#include <functional>
#include <string>

namespace kvserver {

// Reads the file (empty when missing), lets `change` edit the text, and writes the result back
// when `change` returns true. `windowsPath` is a drive path; its folder must exist.
platform::ErrorCode RewriteFile(const std::string& windowsPath, const std::function<bool(std::string& text)>& change);

} // namespace kvserver
