#pragma once
// The prefix: the one folder that holds all machine state (registry, drives, service state).
#include "errors/ErrorCodes.h"

#include <filesystem>

namespace platform::prefix {

// $KORVANE_PREFIX, else /var/lib/korvane for root, else ${XDG_DATA_HOME:-$HOME/.local/share}/korvane.
// Read from the environment at the first call and kept: call it once early, before threads start
// and before any privilege drop.
std::filesystem::path PrefixFolder();

// Reads the environment again, for a program that has changed KORVANE_PREFIX itself.
void RefreshPrefixFolder();

// Creates the prefix folder (and its parents) when it is missing.
ErrorCode EnsurePrefixFolder();

std::filesystem::path RegistryDatabasePath();

} // namespace platform::prefix
