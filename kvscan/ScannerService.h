#pragma once
// The service "Korvane Scanner": keeps Redis and rspamd running as children under the scanner
// account, configured from the registry, restarts either when it ends, reloads rspamd when the
// settings change, keeps the scanner's status in the registry for the pages, and stops both
// cleanly (rspamd first, then Redis, which writes its data out).
#include "ScannerConfig.h"
#include "ScannerSettings.h"
#include "domain/scanner/ScannerStatus.h"
#include "process/ChildProcess.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

namespace kvscan {

class ScannerService {
public:
    explicit ScannerService(ScannerPaths paths);

    // Runs until Stop(). Non-zero when the scanner could not be set up at all.
    int Run();
    void Stop();

    // Makes the folders and writes the configuration, as the service does at its start; false
    // with the reason in `error` when that fails. For kvscan --render.
    bool Prepare(std::string& error);

private:
    RenderInputs Inputs() const;
    bool StartRedis();
    bool StartRspamd();
    void KeepRunning();
    void ApplySettingsChange();
    void LookAtScanner();
    void Publish(korvane::scanner::ScannerStatus status);
    bool WaitForStop(std::chrono::milliseconds interval);

    ScannerPaths paths_;
    ScannerServiceSettings settings_;
    std::optional<platform::process::Account> account_; // as root: the scanner account
    ConfigurationFiles shipped_;
    ConfigurationFiles rendered_;
    platform::process::ChildProcess redis_;
    platform::process::ChildProcess rspamd_;
    std::optional<korvane::scanner::ScannerStatus> published_;
    bool answeredSinceStart_ = false; // rspamd answered since it was last started
    std::mutex guard_;
    std::condition_variable wake_;
    bool stopRequested_ = false;
};

} // namespace kvscan
