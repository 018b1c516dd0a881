/*
 * Derives the scanner's paths from the prefix: <prefix>/scan holds run/, where the sockets are
 * normal.sock, controller.sock and redis.sock. OfPrefix applies this to the current prefix.
 */
#include "domain/scanner/ScannerSockets.h"

#include "prefix/Prefix.h"

namespace korvane::scanner {

std::filesystem::path ScannerFolder(const std::filesystem::path& prefix) { return prefix / "scan"; }

ScannerSockets ScannerSockets::InFolder(const std::filesystem::path& scannerFolder)
{
    const std::filesystem::path run = scannerFolder / "run";
    return {run / "normal.sock", run / "controller.sock", run / "redis.sock"};
}

ScannerSockets ScannerSockets::OfPrefix() { return InFolder(ScannerFolder(platform::prefix::PrefixFolder())); }

} // namespace korvane::scanner
