#pragma once
#include "errors/ErrorCodes.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace platform::services {

// An ImagePath split into its program and arguments: a quoted program path, or the text up to the
// first blank, then blank-separated arguments.
std::vector<std::string> SplitImagePath(const std::string& imagePath);

// Starts the image as a process of its own session, detached from the caller (no zombie is left
// behind), with the prefix and the service name in its environment. err::FileNotFound when the
// program is missing or cannot be run.
ErrorCode SpawnDetached(const std::string& imagePath, const std::string& serviceName, pid_t& pid);

} // namespace platform::services
