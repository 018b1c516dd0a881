/*
 * Reads korvane.ini from the program folder line by line into five known settings. A missing file
 * gives no lines, so every setting stays empty.
 */
#include "domain/config/DeploymentSettings.h"

#include <fstream>

namespace korvane {

DeploymentSettings ReadDeploymentSettings(const std::filesystem::path& programFolder)
{
    DeploymentSettings settings;
    std::ifstream in(programFolder / DeploymentSettingsFile);
    for (std::string line; std::getline(in, line);) {
        // A CR left by a CR LF line ending would otherwise end up in the value.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::size_t equals = line.find('=');
        // Comment lines start with "#" or ";"; lines without "=" are skipped.
        if (line.empty() || line[0] == '#' || line[0] == ';' || equals == std::string::npos)
            continue;
        // The name is not trimmed, so "Name = x" matches nothing; the value keeps all after the
        // first "=", so "A=b=c" gives "b=c".
        const std::string name = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);
        // Unknown names are ignored, and a later line with the same name overwrites an earlier
        // one.
        if (name == "DefaultAdminPassword")
            settings.defaultAdminPassword = value;
        else if (name == "FallbackPop3Host")
            settings.fallbackPop3Host = value;
        else if (name == "UpdateServerHost")
            settings.updateServerHost = value;
        else if (name == "MakerWebAddress")
            settings.makerWebAddress = value;
        else if (name == "MakerNotice")
            settings.makerNotice = value;
    }
    return settings;
}

} // namespace korvane
