#pragma once
// The web object's copy of the configuration key.
#include <cstdint>
#include <string>
#include <vector>

namespace korvane {

struct ObjectSettings {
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
};

// Loads the settings from the configuration key. Values that cannot be read keep what the
// settings held; a key that did not exist is created empty and nothing is read.
void ReloadSettings(ObjectSettings& settings);

} // namespace korvane
