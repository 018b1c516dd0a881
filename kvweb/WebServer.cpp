#include "WebServer.h"
#include "NginxConfig.h"
#include "WebLog.h"

#include "files/HeldFolder.h"
#include "system/System.h"
#include "webwire/WebSites.h"

#include <csignal>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace kvweb {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto PollInterval = 200ms;

// A folder of the prefix with this owner and mode, made when missing; reached from the prefix and
// changed through its descriptor, never through a link.
void EnsureFolder(const fs::path& folder, uid_t owner, gid_t group, mode_t mode)
{
    platform::files::HeldFolder held;
    if (const auto code = platform::files::HeldFolder::MakePrefixFolder(folder, mode, held); code != platform::err::Success) {
        WebLog("cannot make " + folder.string() + " (error " + std::to_string(code) + ")");
        return;
    }
    const bool asRoot = ::geteuid() == 0;
    if (held.SetOwnerAndMode(asRoot ? owner : static_cast<uid_t>(-1), asRoot ? group : static_cast<gid_t>(-1), mode) !=
        platform::err::Success)
        WebLog("cannot give " + folder.string() + " its owner and mode");
}

} // namespace

fs::path ProgramFolder() { return fs::read_symlink("/proc/self/exe").parent_path(); }

WebServer::WebServer(WebServerPaths paths) : paths_(std::move(paths)) {}

bool WebServer::Prepare(std::string& error)
{
    settings_ = ReadWebServerSettings();
    const bool asRoot = ::geteuid() == 0;
    if (asRoot) {
        webAccount_ = LookUpAccount(settings_.webAccount, settings_.webGroup);
        if (!webAccount_) {
            error = "the web account " + settings_.webAccount + " or the group " + settings_.webGroup +
                    " does not exist (run kvweb install)";
            return false;
        }
    }
    const uid_t web = webAccount_ ? webAccount_->uid : ::geteuid();
    const gid_t group = webAccount_ ? webAccount_->gid : ::getegid();
    EnsureFolder(paths_.logFolder, 0, group, 0750);
    EnsureFolder(paths_.runFolder, 0, group, 0750);
    // The page host's socket: only the web account, which runs nginx's workers too, reaches it.
    EnsureFolder(paths_.pagesFolder, web, group, 0700);
    // kvweb install makes it; made here too for a prefix installed before it existed.
    EnsureFolder(paths_.stateFolder, web, group, 02770);
    return true;
}

RenderedConfig WebServer::RenderConfig() const
{
    return RenderNginxConfig(webserver::ReadWebSites(), settings_, paths_, RenderOptions{webAccount_.has_value()});
}

bool WebServer::WriteConfig(const RenderedConfig& rendered, const fs::path& file)
{
    for (const std::string& why : rendered.skipped)
        WebLog("left out: " + why);
    if (!platform::system::ReplaceFile(file, rendered.text, 0666).Ok()) {
        WebLog("cannot write " + file.string());
        return false;
    }
    return true;
}

// The sites are written value by value, so a change is applied only once two polls in a row read
// the same configuration; nginx never serves the half of a change (an HTTPS binding as plain HTTP
// before its certificate is written, say).
void WebServer::ApplySettledChange()
{
    const RenderedConfig rendered = RenderConfig();
    if (rendered.text == renderedText_) {
        unsettledText_.clear();
        return;
    }
    if (rendered.text != unsettledText_) {
        unsettledText_ = rendered.text;
        return;
    }
    unsettledText_.clear();
    renderedText_ = rendered.text;
    // The candidate is tried beside the live file: a refused one must not be what nginx reads
    // when it is next started.
    const fs::path candidate = paths_.ConfigFile().string() + ".candidate";
    if (!WriteConfig(rendered, candidate))
        return;
    if (!NginxAcceptsConfig(candidate)) {
        WebLog("configuration changed, but nginx refuses it (see above): the last one stays in force");
        return;
    }
    std::error_code error;
    fs::rename(candidate, paths_.ConfigFile(), error);
    if (error) {
        WebLog("cannot write " + paths_.ConfigFile().string());
        return;
    }
    if (nginx_.Running()) {
        WebLog("configuration changed: reloading nginx");
        nginx_.Signal(SIGHUP);
    }
}

std::vector<std::string> WebServer::NginxArguments(const fs::path& config) const
{
    return {settings_.nginxProgram, "-p", paths_.runFolder.string() + "/", "-c", config.string(),
            "-e",                   paths_.ErrorLog().string()};
}

// nginx keeps its old configuration when a reload fails; asking first lets us say so.
bool WebServer::NginxAcceptsConfig(const fs::path& config)
{
    std::vector<std::string> arguments = NginxArguments(config);
    arguments.push_back("-t");
    arguments.push_back("-q");
    ChildProcess check;
    std::string error;
    if (!check.Start(arguments, ChildOptions{std::nullopt, WebLogDescriptor(), {}}, error))
        return false;
    if (!check.WaitForExit(std::chrono::seconds(30)))
        return false;
    return check.ExitCode() == 0;
}

bool WebServer::StartNginx(std::string& error)
{
    const std::vector<std::string> arguments = NginxArguments(paths_.ConfigFile());
    if (!nginx_.Start(arguments, ChildOptions{std::nullopt, WebLogDescriptor(), {}}, error))
        return false;
    // nginx writes its pid file once it listens; an nginx that cannot listen ends at once.
    for (int i = 0; i < 500; ++i) {
        if (!nginx_.Running()) {
            error = "nginx ended at start (see " + paths_.ErrorLog().string() + ")";
            return false;
        }
        std::error_code ignored;
        if (fs::exists(paths_.PidFile(), ignored)) {
            WebLog("nginx started, pid " + std::to_string(nginx_.Pid()));
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

void WebServer::StartPageHost()
{
    const std::string program = (ProgramFolder() / "kvpagehost").string();
    ChildOptions options{webAccount_, WebLogDescriptor(), {"KORVANE_PREFIX=" + paths_.prefix.string()}};
    std::string error;
    // A socket left by an earlier page host must not pass for the new one's.
    std::error_code ignored;
    fs::remove(paths_.PageSocket(), ignored);
    if (!pageHost_.Start({program, paths_.PageSocket().string(), std::to_string(settings_.pageThreads)}, options, error)) {
        WebLog("page host cannot start: " + error);
        return;
    }
    WebLog("page host started, pid " + std::to_string(pageHost_.Pid()));
    // Until it listens, nginx would answer the site's pages with 502.
    for (int i = 0; i < 500 && pageHost_.Running(); ++i) {
        if (fs::exists(paths_.PageSocket(), ignored))
            return;
        std::this_thread::sleep_for(10ms);
    }
}

bool WebServer::WaitForStop(std::chrono::milliseconds interval)
{
    std::unique_lock lock(guard_);
    return wake_.wait_for(lock, interval, [&] { return stopRequested_; });
}

void WebServer::KeepRunning()
{
    auto nextRestart = std::chrono::steady_clock::now();
    while (!WaitForStop(PollInterval)) {
        // Limits may change while it runs; the accounts and programs it started with stay.
        WebServerSettings fresh = ReadWebServerSettings();
        fresh.webAccount = settings_.webAccount;
        fresh.webGroup = settings_.webGroup;
        fresh.nginxProgram = settings_.nginxProgram;
        fresh.pageThreads = settings_.pageThreads;
        settings_ = fresh;
        ApplySettledChange();
        if (std::chrono::steady_clock::now() < nextRestart)
            continue;
        if (!pageHost_.Running()) {
            WebLog("page host ended: starting it again");
            StartPageHost();
            nextRestart = std::chrono::steady_clock::now() + 1s;
        }
        if (!nginx_.Running()) {
            std::string error;
            WebLog("nginx ended: starting it again");
            if (!StartNginx(error))
                WebLog("nginx cannot start: " + error);
            nextRestart = std::chrono::steady_clock::now() + 1s;
        }
    }
}

int WebServer::Run()
{
    std::string error;
    if (!Prepare(error)) {
        WebLog(error);
        return 1;
    }
    const RenderedConfig rendered = RenderConfig();
    if (!WriteConfig(rendered, paths_.ConfigFile()))
        return 1;
    renderedText_ = rendered.text;
    StartPageHost();
    if (!StartNginx(error)) {
        WebLog("nginx cannot start: " + error);
        pageHost_.Stop(SIGTERM, 2s);
        return 1;
    }
    KeepRunning();
    WebLog("stopping nginx");
    // SIGQUIT: nginx stops accepting and lets requests in flight finish.
    nginx_.Stop(SIGQUIT, std::chrono::seconds(settings_.stopSeconds));
    pageHost_.Stop(SIGTERM, 5s);
    WebLog("stopped");
    return 0;
}

void WebServer::Stop()
{
    std::lock_guard lock(guard_);
    stopRequested_ = true;
    wake_.notify_all();
}

} // namespace kvweb
