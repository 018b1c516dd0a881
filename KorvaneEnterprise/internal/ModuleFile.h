#pragma once
#include <filesystem>

namespace korvane {

// The file that holds this code (the web object's library, or a program it is built into), as a
// resolved Linux path.
std::filesystem::path ModuleFile();

} // namespace korvane
