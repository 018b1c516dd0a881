/*
 * Reads the service's settings from the scanner's registry key, keeping the struct's default for
 * any value that is missing, unreadable or out of range. It also works out every folder the
 * service uses, from the prefix and from the running program's location.
 */
#include "ScannerSettings.h"

#include "domain/scanner/ScannerStatus.h"
#include "prefix/Prefix.h"
#include "registry/Registry.h"

namespace kvscan {

using namespace platform;
using platform::registry::Access;
using platform::registry::Key;
using platform::registry::RootKey;

namespace {

// Only a successful, non-empty answer replaces the default, so an empty value cannot blank a
// program path or the account.
void ReadText(const Key& key, const char* name, std::string& value)
{
    std::string stored;
    if (key.QueryString(name, 1024, stored) == err::Success && !stored.empty())
        value = stored;
}

} // namespace

ScannerServiceSettings ReadScannerServiceSettings()
{
    ScannerServiceSettings settings;
    Key key;
    // Without the key, every default applies.
    if (Key::Open(RootKey::LocalMachine, korvane::scanner::ScannerKey, Access::Read, key) != err::Success)
        return settings;
    ReadText(key, "ScanAccount", settings.account);
    ReadText(key, "RspamdProgram", settings.rspamdProgram);
    ReadText(key, "RedisProgram", settings.redisProgram);
    std::uint32_t number = 0;
    if (key.QueryDword("Hyperscan", number) == err::Success)
        settings.hyperscan = number != 0;
    // 0 to 64 is accepted, with 0 meaning rspamd chooses; 65 or more keeps the default.
    if (key.QueryDword("ScanWorkers", number) == err::Success && number <= 64)
        settings.scanWorkers = number;
    // 1 to 600 seconds is accepted; 0 or more than 600 keeps 15.
    if (key.QueryDword("StopTimeout", number) == err::Success && number > 0 && number <= 600)
        settings.stopSeconds = number;
    return settings;
}

// On Linux, /proc/self/exe links to the running executable. read_symlink without an error_code
// throws filesystem_error when the link cannot be read.
std::filesystem::path ProgramFolder() { return std::filesystem::read_symlink("/proc/self/exe").parent_path(); }

ScannerPaths ResolveScannerPaths()
{
    ScannerPaths paths;
    paths.prefix = prefix::PrefixFolder();
    paths.folder = korvane::scanner::ScannerFolder(paths.prefix);
    paths.etcFolder = paths.folder / "etc";
    paths.dbFolder = paths.folder / "db";
    // The run folder is taken from where ScannerSockets puts the normal socket, so the folder made
    // and the sockets looked for always agree.
    paths.runFolder = korvane::scanner::ScannerSockets::InFolder(paths.folder).normal.parent_path();
    paths.logFolder = paths.folder / "log";
    paths.redisFolder = paths.folder / "redis";
    paths.staticFolder = ProgramFolder() / "scanner";
    return paths;
}

} // namespace kvscan
