#pragma once
#include <string>

namespace platform {

// The machine's network name as Windows reports it: the host name's first label, upper case,
// at most 15 characters.
std::string ComputerName();

} // namespace platform
