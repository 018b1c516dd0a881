#pragma once
// kvscan's settings, values of HKLM\Software\Korvane\Scanner (each with a default), and the paths
// it keeps in the prefix. Only root writes the key, like the rest of the registry.
#include "domain/scanner/ScannerSockets.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace kvscan {

struct ScannerServiceSettings {
    std::string account = "korvane-scan";            // ScanAccount: runs rspamd and Redis; never in the group korvane
    std::string rspamdProgram = "/usr/bin/rspamd";   // RspamdProgram
    std::string redisProgram = "/usr/bin/redis-server"; // RedisProgram
    // Hyperscan: 0 turns rspamd's pattern compiler off. A fresh database folder costs it tens of
    // CPU-seconds; the tests and the bench set 0.
    bool hyperscan = true;
    std::uint32_t scanWorkers = 0;  // ScanWorkers: rspamd's normal workers; 0 lets rspamd choose
    std::uint32_t stopSeconds = 15; // StopTimeout: how long Redis may take to write its data at the stop
};

ScannerServiceSettings ReadScannerServiceSettings();

// Everything kvscan keeps below the prefix, resolved once at start (before any privilege drop).
// scan/ and scan/etc are root's, readable by the scanner account; the other folders are the
// account's own.
struct ScannerPaths {
    std::filesystem::path prefix;
    std::filesystem::path folder;       // scan
    std::filesystem::path etcFolder;    // scan/etc: what kvscan renders (rspamd's local configuration, Redis's)
    std::filesystem::path dbFolder;     // scan/db: rspamd's database folder (compiled patterns, history)
    std::filesystem::path runFolder;    // scan/run: the sockets and pid files
    std::filesystem::path logFolder;    // scan/log: rspamd's log
    std::filesystem::path redisFolder;  // scan/redis: Redis's data
    std::filesystem::path staticFolder; // the program folder's scanner/: the shipped rspamd settings

    std::filesystem::path EventLog() const { return prefix / "log" / "kvscan.log"; }
    std::filesystem::path RedisConfig() const { return etcFolder / "redis-server.conf"; }
    korvane::scanner::ScannerSockets Sockets() const { return korvane::scanner::ScannerSockets::InFolder(folder); }
};

ScannerPaths ResolveScannerPaths();

// The folder that holds kvscan (and, below it, scanner/).
std::filesystem::path ProgramFolder();

} // namespace kvscan
