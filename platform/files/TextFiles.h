#pragma once
// Text mode as the system's run-time library has it: reading ends a line at CR LF or at a lone
// LF; writing turns every LF into CR LF.
#include "errors/ErrorCodes.h"

#include <string>
#include <string_view>
#include <vector>

namespace platform::files {

// The lines of a text, without their line ends. A last line without a line end counts; nothing
// follows the last line end.
std::vector<std::string> SplitTextLines(std::string_view text);

// The lines of a file read in text mode; other processes may read and write it meanwhile.
ErrorCode ReadTextLines(std::string_view windowsPath, std::vector<std::string>& lines);

// A whole file's bytes, unchanged.
ErrorCode ReadWholeFile(std::string_view windowsPath, std::string& contents);

std::string ToTextMode(std::string_view text);

// Appends in text mode, creating the file when it is missing.
ErrorCode AppendText(std::string_view windowsPath, std::string_view text);

} // namespace platform::files
