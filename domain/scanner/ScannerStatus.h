#pragma once
// The content scanner as the administrator sees it: the service "Korvane Scanner" (kvscan) keeps
// its state, rspamd's version and what the statistics have learned in the registry, where the
// pages and kvinstall read it without ever talking to the scanner. Only kvscan writes it (root on
// an installed system, like the rest of the registry).
#include <cstdint>
#include <string>

namespace korvane::scanner {

inline constexpr const char* ScannerServiceName = "Korvane Scanner";
// kvscan's own settings (the scanner's account, programs, worker counts) and, below, its status.
inline constexpr const char* ScannerKey = "Software\\Korvane\\Scanner";
inline constexpr const char* ScannerStatusKey = "Software\\Korvane\\Scanner\\Status";

enum class ScannerState {
    Unknown,    // nothing written yet
    Starting,   // its servers are starting and do not answer yet
    Running,    // rspamd answered the last look
    NotAnswering, // it runs, but rspamd did not answer the last look
    Stopped,
};

struct ScannerStatus {
    ScannerState state = ScannerState::Unknown;
    std::string version; // rspamd's, from its last answer
    std::uint64_t learnedSpam = 0;
    std::uint64_t learnedGood = 0;
    std::uint64_t scanned = 0;
    std::int64_t updated = 0; // seconds since the epoch of the last look

    friend bool operator==(const ScannerStatus&, const ScannerStatus&) = default;
};

ScannerStatus ReadScannerStatus();
// False when the registry cannot be written.
bool WriteScannerStatus(const ScannerStatus& status);

// "The scanner is running." and the like, as the status pages show it.
std::string DescribeScannerState(ScannerState state);
// The same for a status read at `now` (seconds since the epoch): kvscan writes its status at least
// once a minute while it runs, so a running state that old says that nobody keeps it any more.
std::string DescribeScannerStatus(const ScannerStatus& status, std::int64_t now);

} // namespace korvane::scanner
