#pragma once
// The few settings that the configuration key does not hold, fixed when the system is built or
// deployed: korvane.ini in the program folder, "Name=Value" lines. The build writes the file from
// its own settings; nothing of it is built into the code.
#include <filesystem>
#include <string>

namespace korvane {

inline constexpr const char* DeploymentSettingsFile = "korvane.ini";

struct DeploymentSettings {
    std::string defaultAdminPassword; // applies while no AdminPwd is stored
    std::string fallbackPop3Host;     // asked when no mail server is configured
    std::string updateServerHost;
    std::string makerWebAddress;
    std::string makerNotice;          // the maker's line on the about box
};

// Missing file or names read as empty.
DeploymentSettings ReadDeploymentSettings(const std::filesystem::path& programFolder);

} // namespace korvane
