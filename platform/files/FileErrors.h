#pragma once
// How a failed file call's errno becomes the Windows code that callers expect.
#include "errors/ErrorCodes.h"

#include <string>

namespace platform::files {

// ENOENT is "file not found" when the folder exists and "path not found" when it does not;
// everything else maps as errno does.
ErrorCode ErrorForPath(int errnoValue, const std::string& linuxPath);

} // namespace platform::files
