#include "WebServerFixture.h"

#include "registry/Registry.h"
#include "support/FreePort.h"
#include "support/RunProgram.h"
#include "webwire/WebSites.h"

#include <csignal>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace platform;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

void WebServerFixture::SetUp()
{
    // The prefix's shared group is the web account's, as on an installation, where both are korvane.
    if (::geteuid() == 0)
        ::setenv("KORVANE_GROUP", ("kvwt" + std::to_string(::getpid()) + "g").c_str(), 1);
    registry::Key ports, server;
    ASSERT_EQ(registry::Key::Create(registry::RootKey::LocalMachine, "Software\\Korvane\\Platform\\Ports",
                                    registry::Access::ReadWrite, ports),
              err::Success);
    httpPort = testsupport::FreePort();
    do
        httpsPort = testsupport::FreePort();
    while (httpsPort == httpPort);
    ports.SetDword("80", httpPort);
    ports.SetDword("443", httpsPort);
    ASSERT_EQ(registry::Key::Create(registry::RootKey::LocalMachine, webserver::WebServerKey,
                                    registry::Access::ReadWrite, server),
              err::Success);
    server.SetDword("StopTimeout", 5);
    if (::geteuid() == 0) {
        webAccount = "kvwt" + std::to_string(::getpid());
        server.SetString("WebAccount", webAccount);
        server.SetString("WebGroup", webAccount + "g");
        const auto install = testsupport::RunProgram(KVWEB_PATH, {"install"});
        ASSERT_EQ(install.exitCode, 0) << install.err;
        installed = true;
    } else {
        webserver::WebSite site;
        site.description = "Default Web Site";
        site.homeFolder = "C:\\inetpub\\wwwroot";
        site.bindings.push_back(*webserver::ParseBinding(":80:"));
        ASSERT_EQ(webserver::AddWebSite(site), err::Success);
    }
    MakeFolder("inetpub\\wwwroot", {{"index.html", "home page\n"}});
}

void WebServerFixture::TearDown()
{
    StopKvweb();
    if (installed) {
        const auto uninstall = testsupport::RunProgram(KVWEB_PATH, {"uninstall"});
        EXPECT_EQ(uninstall.exitCode, 0) << uninstall.err;
    }
    ::unsetenv("KORVANE_GROUP");
}

void WebServerFixture::StartKvweb()
{
    char* argv[] = {const_cast<char*>(KVWEB_PATH), const_cast<char*>("--foreground"), nullptr};
    ASSERT_EQ(::posix_spawn(&kvweb, KVWEB_PATH, nullptr, nullptr, argv, environ), 0);
    ASSERT_TRUE(WaitFor([&] { return testsupport::PortAccepting(httpPort); })) << EventLog();
    // nginx listens before it writes its pid file.
    ASSERT_TRUE(WaitFor([&] { return !NginxMasterPid().empty(); })) << EventLog();
}

void WebServerFixture::StopKvweb()
{
    if (kvweb > 0) {
        ::kill(kvweb, SIGTERM);
        int status = 0;
        const bool ended = WaitFor([&] { return ::waitpid(kvweb, &status, WNOHANG) == kvweb; }, 20s);
        if (!ended) {
            ::kill(kvweb, SIGKILL);
            ::waitpid(kvweb, &status, 0);
        }
        EXPECT_TRUE(ended) << "kvweb did not stop";
        kvweb = -1;
    }
    // Whatever happened, no nginx of this case lives on.
    const std::string pid = NginxMasterPid();
    if (!pid.empty() && ::kill(std::stoi(pid), 0) == 0) {
        ADD_FAILURE() << "nginx outlived kvweb";
        ::kill(std::stoi(pid), SIGKILL);
    }
}

HttpAnswer WebServerFixture::Get(const std::string& path, const std::vector<std::string>& curlOptions,
                                 const std::string& address) const
{
    return GetUrl("http://" + address + ":" + std::to_string(httpPort) + path, curlOptions);
}

HttpAnswer WebServerFixture::GetUrl(const std::string& url, const std::vector<std::string>& curlOptions) const
{
    std::vector<std::string> arguments = {"-s", "-i", "--path-as-is", "--max-time", "10"};
    arguments.insert(arguments.end(), curlOptions.begin(), curlOptions.end());
    arguments.push_back(url);
    const auto run = testsupport::RunProgram("/usr/bin/curl", arguments);
    HttpAnswer answer;
    std::string out = run.out;
    while (out.rfind("HTTP/1.1 100", 0) == 0 && out.find("\r\n\r\n") != std::string::npos)
        out.erase(0, out.find("\r\n\r\n") + 4);
    const std::size_t end = out.find("\r\n\r\n");
    if (run.exitCode != 0 || end == std::string::npos)
        return answer;
    answer.headers = out.substr(0, end + 2);
    answer.body = out.substr(end + 4);
    const std::size_t space = answer.headers.find(' ');
    answer.status = space == std::string::npos ? 0 : std::atoi(answer.headers.c_str() + space + 1);
    return answer;
}

bool WebServerFixture::WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

std::string WebServerFixture::MakeFolder(const std::string& name,
                                         const std::vector<std::pair<std::string, std::string>>& files) const
{
    const std::string drivePath = "C:\\" + name;
    const fs::path folder = LinuxPathOf(drivePath);
    fs::create_directories(folder);
    for (const auto& [file, content] : files)
        std::ofstream(folder / file, std::ios::binary) << content;
    return drivePath;
}

fs::path WebServerFixture::LinuxPathOf(const std::string& drivePath) const
{
    std::string relative = drivePath.substr(3);
    for (char& c : relative)
        if (c == '\\')
            c = '/';
    return prefix.Path() / "drive_c" / relative;
}

std::string WebServerFixture::NginxMasterPid() const
{
    std::ifstream file(prefix.Path() / "run" / "kvweb" / "nginx.pid");
    std::string pid;
    file >> pid;
    return pid;
}

std::string WebServerFixture::EventLog() const
{
    std::ifstream file(prefix.Path() / "log" / "kvweb.log");
    return std::string((std::istreambuf_iterator<char>(file)), {});
}
