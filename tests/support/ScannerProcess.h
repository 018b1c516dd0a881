#pragma once
// A real content scanner for tests: kvscan --foreground with Debian's rspamd and Redis in a prefix
// of its own, as one worker of each kind, Hyperscan off and DNS off. As root the scanner account
// is made for it (a unique name) by kvscan install and removed by kvscan uninstall.
//
// rspamd 3.4 compiles its list of top-level domains with Hyperscan whatever its settings say, which
// costs tens of CPU-seconds in a fresh database folder. The compiled patterns of one user's test
// runs are kept in ${TMPDIR:-/tmp}/korvane-test-hyperscan-<uid> (like a compiler cache) and laid
// into each new scanner's database folder before it starts.
#include "domain/scanner/ScannerSockets.h"
#include "support/TempPrefix.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

class ScannerProcess {
public:
    // Sets the scanner up in `prefix` (the current one); Start() runs it.
    explicit ScannerProcess(const std::filesystem::path& prefix);
    ~ScannerProcess();
    ScannerProcess(const ScannerProcess&) = delete;
    ScannerProcess& operator=(const ScannerProcess&) = delete;

    // Empty when it runs and rspamd answers; else what went wrong, with kvscan's log.
    std::string Start(std::chrono::seconds limit = std::chrono::seconds(180));
    // SIGTERM, then waits for kvscan (and so rspamd and Redis) to end; false when it did not.
    bool Stop();

    const std::filesystem::path& Prefix() const { return prefix_; }
    std::filesystem::path Folder() const;
    korvane::scanner::ScannerSockets Sockets() const;
    const std::string& Account() const { return account_; } // as root: the scanner account
    std::string EventLog() const;
    // The programs kvscan runs now (rspamd's main process and Redis), by process id.
    std::vector<pid_t> Children() const;

private:
    void SeedCompiledPatterns() const;
    void KeepCompiledPatterns() const;

    std::filesystem::path prefix_;
    std::string account_;
    bool installed_ = false;
    pid_t kvscan_ = -1;
};

} // namespace testsupport
