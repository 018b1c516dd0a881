#pragma once
// The configuration that kvscan gives rspamd and Redis. rspamd runs Debian's stock configuration
// (/etc/rspamd/rspamd.conf) with only its local configuration, database, run and log folders moved
// into the prefix; the local configuration folder (scan/etc) holds the shipped settings (local.d/,
// override.d/ and maps.d/ of the program folder's scanner/) and what varies, rendered here:
// the sockets, the worker counts, the time limit, Hyperscan, and the DNS switch. A rendered file
// of a shipped file's name comes after the shipped text. Nothing is left that listens on TCP or
// fetches from the network; with DNS off no check looks anything up either.
#include "ScannerSettings.h"

#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kvscan {

struct RenderInputs {
    ScannerPaths paths;
    bool useDns = true;
    std::uint32_t timeoutSeconds = 10; // the gateway's wait for a verdict (ScannerTimeout)
    bool hyperscan = true;
    std::uint32_t scanWorkers = 0;
};

// A file's path below scan/etc ("override.d/options.inc") and its text.
using ConfigurationFiles = std::map<std::string, std::string>;

// The modules that only look things up, turned off with DNS.
const std::vector<std::string>& DnsModules();

// Empty when the prefix's path can be written into rspamd's and Redis's configuration (no blank,
// quote, backslash, dollar or control character); else why not.
std::string UnrenderablePath(const std::filesystem::path& path);

// The shipped files below `folder`, by their relative paths; empty when it is missing.
ConfigurationFiles ReadShippedFiles(const std::filesystem::path& folder);

ConfigurationFiles RenderConfiguration(const RenderInputs& inputs, const ConfigurationFiles& shipped);

// Puts the files into `etcFolder` (each written whole under another name and renamed, root's and
// readable by `group`, 0640) and removes any other file there. True when anything changed;
// `error` says what could not be written.
bool WriteConfiguration(const std::filesystem::path& etcFolder, const ConfigurationFiles& files, gid_t group,
                        std::string& error);

} // namespace kvscan
