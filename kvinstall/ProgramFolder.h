#pragma once
#include <filesystem>
#include <string>

namespace kvinstall {

// The folder of this program as a drive path ending in a backslash ("Z:\opt\korvane\"), from the
// running executable itself: started through PATH or a link, the first word of the command line
// names no folder or the wrong one.
std::string GetProgramFolder();

// The same folder as a Linux path, for files read beside the program (korvane.ini).
std::filesystem::path ProgramFolderPath();

} // namespace kvinstall
