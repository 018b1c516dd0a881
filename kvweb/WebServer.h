#pragma once
// The service's work: keep nginx and the page host running, configured from the web server's key,
// and reload nginx gracefully whenever the key changes.
#include "NginxConfig.h"
#include "WebServerSettings.h"
#include "process/ChildProcess.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

namespace kvweb {

using platform::process::Account;
using platform::process::ChildOptions;
using platform::process::ChildProcess;
using platform::process::LookUpAccount;

class WebServer {
public:
    explicit WebServer(WebServerPaths paths);

    // Runs until Stop(); then stops nginx gracefully (requests in flight finish within the
    // StopTimeout setting) and the page host. Non-zero when nginx could not be started at all.
    int Run();
    void Stop();

private:
    bool Prepare(std::string& error);
    RenderedConfig RenderConfig() const;
    bool WriteConfig(const RenderedConfig& rendered, const std::filesystem::path& file);
    void ApplySettledChange();
    bool StartNginx(std::string& error);
    std::vector<std::string> NginxArguments(const std::filesystem::path& config) const;
    bool NginxAcceptsConfig(const std::filesystem::path& config);
    void StartPageHost();
    void KeepRunning();
    bool WaitForStop(std::chrono::milliseconds interval);

    WebServerPaths paths_;
    WebServerSettings settings_;
    std::optional<Account> webAccount_;
    std::string renderedText_;  // what nginx was last given (or refused)
    std::string unsettledText_; // a change seen by one poll only
    ChildProcess nginx_;
    ChildProcess pageHost_;
    std::mutex guard_;
    std::condition_variable wake_;
    bool stopRequested_ = false;
};

// The folder that holds kvweb and the programs it runs (kvpagehost).
std::filesystem::path ProgramFolder();

} // namespace kvweb
