#pragma once
// A copy of the configuration key as the administration side reads it.
#include <cstdint>
#include <string>
#include <vector>

namespace korvane {

struct Settings {
    std::string quarantineRoot;       // MailPath
    std::string mailServerHost;       // MailServerName
    std::string mailUserName;         // UserName
    std::string mailPassword;         // Password, unscrambled
    std::string programFolder;        // Program Path
    std::string filteringServiceHost; // KorvaneServer
    std::string adminPasswordStored;  // AdminPwd, scrambled as stored
    std::uint32_t debugMode = 0;
    std::int32_t waitingCount = -1;    // -1: no count read
    std::int32_t processingCount = -1;
    std::vector<std::string> domains;  // each value name of Domains followed by ":"
    std::uint32_t headerCacheKB = 32768; // HeaderCacheKB: 32 MiB unless set; 0 keeps no header line
};

// Loads the settings from the configuration key and sets the debug log's switch from Debug Mode.
// Values that cannot be read keep what the settings held; a key that did not exist is created
// empty and nothing is read.
void ReloadSettings(Settings& settings);

} // namespace korvane
