#pragma once
// The prefix: the one folder that holds all machine state (registry, drives, service state).
#include "errors/ErrorCodes.h"

#include <filesystem>

namespace platform::prefix {

// $KORVANE_PREFIX, else /var/lib/korvane for root, else ${XDG_DATA_HOME:-$HOME/.local/share}/korvane.
std::filesystem::path PrefixFolder();

// Creates the prefix folder (and its parents) when it is missing.
ErrorCode EnsurePrefixFolder();

std::filesystem::path RegistryDatabasePath();

} // namespace platform::prefix
