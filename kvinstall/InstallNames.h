#pragma once
// The names and paths that the installation sets up and the uninstall takes down again.
#include "ProgramFolder.h"

#include <string>

namespace kvinstall {

inline constexpr const char* WebApplicationName = "korvane";
inline constexpr const char* WebObjectFile = "KorvaneEnterprise.dll";

inline std::string WebApplicationFolder() { return GetProgramFolder() + "web"; }
inline std::string WebObjectPath() { return GetProgramFolder() + WebObjectFile; }
// Where users and the administrator reach the web interface; the server name as it was entered.
inline std::string WebAddress(const std::string& korvaneServer) { return "http://" + korvaneServer + "/korvane"; }

} // namespace kvinstall
