#pragma once
// The names this machine goes by: the short computer name that Windows reports, which greetings
// and HELO use, and the host name as the system gives it, which resolves.
#include <string>

namespace platform {

// The machine's network name as Windows reports it: the host name's first label, upper case,
// at most 15 characters.
std::string ComputerName();

// The host name as the system gives it, whole and in its own case (at most 255 bytes); empty when
// the system gives none.
std::string HostName();

} // namespace platform
