#pragma once
// Where the content scanner lives in the prefix: the folder scan/ that kvscan makes, and the Unix
// sockets its rspamd and Redis listen on (run/ inside it, 0600 and the scanner account's, so only
// that account and root reach them).
#include <filesystem>

namespace korvane::scanner {

// <prefix>/scan
std::filesystem::path ScannerFolder(const std::filesystem::path& prefix);

struct ScannerSockets {
    std::filesystem::path normal;     // rspamd's normal worker: /checkv2
    std::filesystem::path controller; // rspamd's controller: /learnspam, /learnham, /stat
    std::filesystem::path redis;      // Redis, rspamd's statistics

    static ScannerSockets InFolder(const std::filesystem::path& scannerFolder);
    // Those of the current prefix.
    static ScannerSockets OfPrefix();
};

} // namespace korvane::scanner
