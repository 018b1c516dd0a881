// Requests per second over keep-alive connections: a page module through nginx and kvweb's page
// host against the same page from a bare libfcgi loop behind an nginx of the same make, and a
// static file from kvweb's nginx against nginx with a minimal configuration. Run by hand.
#include "KeepAliveClient.h"
#include "registry/Registry.h"
#include "support/FreePort.h"
#include "support/RunProgram.h"
#include "support/TempPrefix.h"
#include "webwire/WebSites.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <netinet/tcp.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace platform;
using namespace std::chrono_literals;

namespace {

// Starts the program at arguments[0] as a path, not looked up on PATH, with this process's
// environment. The argv pointers point into `arguments`, which outlives the call. The pid stays -1
// when posix_spawn fails.
pid_t Spawn(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    ::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    return pid;
}

void StopAndWait(pid_t pid, int signal)
{
    // A pid of 0 or below would make kill signal a process group or every process it may reach, so
    // such pids, as a failed Spawn leaves, are passed over.
    if (pid <= 0)
        return;
    ::kill(pid, signal);
    // Waiting reaps the child, so the caller goes on only once it has ended.
    int status = 0;
    ::waitpid(pid, &status, 0);
}

void WaitForPort(std::uint16_t port)
{
    // At most 500 tries 10 ms apart, about 5 s. It returns either way, and a port still closed
    // shows up later as failed requests.
    for (int i = 0; i < 500 && !testsupport::PortAccepting(port); ++i)
        std::this_thread::sleep_for(10ms);
}

// Both web servers of one run, in one prefix, stopped when the run ends.
class WebBenchEnvironment {
public:
    WebBenchEnvironment()
    {
        registry::Key ports, server;
        registry::Key::Create(registry::RootKey::LocalMachine, "Software\\Korvane\\Platform\\Ports",
                              registry::Access::ReadWrite, ports);
        // kvweb's port 80 is mapped to a free port, the one the kvweb figures connect to.
        kvwebPort = testsupport::FreePort();
        ports.SetDword("80", kvwebPort);
        registry::Key::Create(registry::RootKey::LocalMachine, webserver::WebServerKey, registry::Access::ReadWrite, server);
        // As root, kvweb runs under an account named after this process's pid and is installed.
        // Otherwise a default site bound to port 80 is added directly.
        if (::geteuid() == 0) {
            account_ = "kvbench" + std::to_string(::getpid());
            server.SetString("WebAccount", account_);
            server.SetString("WebGroup", account_);
            installed_ = testsupport::RunProgram(KVWEB_PATH, {"install"}).exitCode == 0;
        } else {
            webserver::WebSite site;
            site.description = "Default Web Site";
            site.homeFolder = "C:\\inetpub\\wwwroot";
            site.bindings.push_back(*webserver::ParseBinding(":80:"));
            webserver::AddWebSite(site);
        }
        const fs::path home = prefix_.Path() / "drive_c" / "inetpub" / "wwwroot";
        const fs::path web = prefix_.Path() / "drive_c" / "web";
        fs::create_directories(home);
        fs::create_directories(web);
        // A 4096-byte page, served by both nginx servers from the same home folder.
        const std::string page(4096, 'x');
        std::ofstream(home / "static.html") << page;
        // The page module built from BenchPageModule.cpp, which answers every request with
        // HelloBody.
        fs::copy_file(BENCH_PAGE_MODULE_PATH, web / "pages.so");
        fs::permissions(web / "pages.so", fs::perms(0755));
        webserver::CreateApplication(1, "korvane", "C:\\web");
        kvweb_ = Spawn({KVWEB_PATH, "--foreground"});
        // The minimal nginx is started only once kvweb's port accepts or the wait runs out.
        WaitForPort(kvwebPort);
        StartMinimalNginx(home);
    }

    ~WebBenchEnvironment()
    {
        // nginx takes SIGQUIT as a graceful stop, the bare loop is killed outright and kvweb gets
        // SIGTERM. Each is reaped before the next, and kvweb is uninstalled only if its install
        // succeeded.
        StopAndWait(nginx_, SIGQUIT);
        StopAndWait(bare_, SIGKILL);
        StopAndWait(kvweb_, SIGTERM);
        if (installed_)
            testsupport::RunProgram(KVWEB_PATH, {"uninstall"});
    }

    // Read by the figures through `environment`; minimalPort stays 0 until StartMinimalNginx has
    // run.
    std::uint16_t kvwebPort = 0;
    std::uint16_t minimalPort = 0;

private:
    void StartMinimalNginx(const fs::path& home)
    {
        const fs::path folder = prefix_.Path() / "minimal";
        fs::create_directories(folder);
        ::chmod(folder.c_str(), 0755);
        const std::string socket = (folder / "bare.sock").string();
        // The bare loop inherits umask 0, so the socket it makes is open to nginx workers of
        // another user. The umask is put back once the socket appears or after about 2 s.
        const mode_t previous = ::umask(0);
        bare_ = Spawn({BARE_FASTCGI_PATH, socket});
        for (int i = 0; i < 200 && !fs::exists(socket); ++i)
            std::this_thread::sleep_for(10ms);
        ::umask(previous);
        minimalPort = testsupport::FreePort();
        std::ofstream config(folder / "nginx.conf");
        // "daemon off" keeps the spawned pid as nginx's master, so StopAndWait signals and reaps
        // it. The user line is written only for an account that was installed as root.
        config << "daemon off;\nworker_processes 2;\npid " << (folder / "nginx.pid").string() << ";\n"
               << (account_.empty() || !installed_ ? "" : "user " + account_ + " " + account_ + ";\n")
               << "events { worker_connections 1024; }\n"
               << "http {\n  access_log " << (folder / "access.log").string() << " combined;\n"
               << "  client_body_temp_path " << (folder / "body").string() << ";\n"
               << "  sendfile on;\n"
               << "  server {\n    listen 127.0.0.1:" << minimalPort << ";\n    root " << home.string() << ";\n"
               << "    location /bare/ {\n      fastcgi_pass unix:" << socket << ";\n"
               << "      fastcgi_param REQUEST_METHOD $request_method;\n"
               << "      fastcgi_param QUERY_STRING $query_string;\n"
               << "      fastcgi_param DOCUMENT_URI $uri;\n"
               << "      fastcgi_param REMOTE_ADDR $remote_addr;\n    }\n  }\n}\n";
        config.close();
        nginx_ = Spawn({"/usr/sbin/nginx", "-p", folder.string() + "/", "-c", (folder / "nginx.conf").string(), "-e",
                        (folder / "error.log").string()});
        WaitForPort(minimalPort);
    }

    testsupport::TempPrefix prefix_;
    std::string account_;
    bool installed_ = false;
    pid_t kvweb_ = -1;
    pid_t nginx_ = -1;
    pid_t bare_ = -1;
};

WebBenchEnvironment* environment = nullptr;

void Requests(benchmark::State& state, std::uint16_t port, const std::string& path)
{
    // Each benchmark thread opens its own connection, so Threads(4) drives four keep-alive
    // connections at once.
    KeepAliveClient client(port);
    for (auto _ : state)
        if (!client.Get(path)) {
            state.SkipWithError(("request failed: " + client.Last()).c_str());
            break;
        }
    // One item per request, so the report gives requests per second.
    state.SetItemsProcessed(state.iterations());
}

void BM_PageModule(benchmark::State& state) { Requests(state, environment->kvwebPort, "/korvane/hello"); }
void BM_PageModule_Baseline(benchmark::State& state) { Requests(state, environment->minimalPort, "/bare/hello"); }
void BM_StaticFile(benchmark::State& state) { Requests(state, environment->kvwebPort, "/static.html"); }
void BM_StaticFile_Baseline(benchmark::State& state) { Requests(state, environment->minimalPort, "/static.html"); }

BENCHMARK(BM_PageModule)->UseRealTime()->Threads(1)->Threads(4);
BENCHMARK(BM_PageModule_Baseline)->UseRealTime()->Threads(1)->Threads(4);
BENCHMARK(BM_StaticFile)->UseRealTime()->Threads(1)->Threads(4);
BENCHMARK(BM_StaticFile_Baseline)->UseRealTime()->Threads(1)->Threads(4);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // The servers come up after flag parsing and are stopped when `web` leaves scope at the end of
    // main.
    WebBenchEnvironment web;
    environment = &web;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    environment = nullptr;
    return 0;
}
