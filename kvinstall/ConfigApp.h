#pragma once
// The program's copy of the configuration key: the settings record, read once at start and
// written whenever a page applies.
#include "errors/ErrorCodes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kvinstall {

// kvinstall spells the key's first component as the installer always has.
inline constexpr const char* ConfigKeyPath = "SYSTEM\\CurrentControlSet\\Services\\Korvane Enterprise";

// Byte limits of the record's texts, as the next start reads them back.
inline constexpr int MaxSettingBytes = 255;  // a 256-byte read buffer
inline constexpr int MaxPasswordBytes = 247; // the 248-byte scramble buffer
inline constexpr int MaxDomainReadChars = 511;

class CConfigApp {
public:
    virtual ~CConfigApp() = default;

    virtual platform::ErrorCode LoadSettings();
    virtual platform::ErrorCode SaveSettings();

    std::string MailServerName;
    std::string KorvaneServer;
    std::uint32_t WebSiteId = 0;
    std::string MailPath;
    std::string UserName;
    std::string Password; // plain in memory
    std::vector<std::string> Domains;
    std::string AdminPwd; // plain in memory; never written
    bool Installing = false;

private:
    // Domain names this program has seen in the key (loaded or written by it). Only these are
    // ever removed, so a domain that another writer adds meanwhile stays.
    std::vector<std::string> knownDomains_;
};

} // namespace kvinstall
