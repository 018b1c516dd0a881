#pragma once
// The shell's "open": start a program or hand an address to the desktop's browser, and return at
// once. Started programs are reaped by the system, never left behind as zombies.
#include "errors/ErrorCodes.h"

#include <string>
#include <string_view>
#include <vector>

namespace platform::shell {

enum class Show { Hidden, Normal };

// Opens `program` with a Windows-style parameter line (words split at spaces, double quotes group
// a word). A program without a folder is searched in `programFolder` first, then in PATH; a path
// may be a drive path ("Z:\opt\bin\tool") or a Linux path. `workingFolder` may be either form, or
// empty for the caller's own. Hidden programs get /dev/null for their standard streams. Returns
// err::Success once the program runs, err::FileNotFound when it cannot be found or started.
ErrorCode OpenProgram(std::string_view program, std::string_view parameters, std::string_view workingFolder,
                      Show show, std::string_view programFolder = {});

// Opens a web address with xdg-open. Never as root: a browser started by root would run with
// every right on the machine, so as root nothing is started and err::AccessDenied comes back;
// the caller shows the address instead.
ErrorCode OpenAddress(std::string_view address);

// The words of a Windows-style parameter line: runs of spaces and tabs separate words, a pair of
// double quotes groups a word and is removed, "\"" inside quotes is a literal quote.
std::vector<std::string> SplitParameters(std::string_view parameters);

// Where OpenProgram would find `program`; empty when nowhere.
std::string FindProgram(std::string_view program, std::string_view programFolder);

} // namespace platform::shell
