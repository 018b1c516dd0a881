/*
 * Runs one kvweb web server per test case. SetUp writes the server settings, then either installs
 * kvweb (as root, with an account named from the test's pid) or adds a default site, and puts a
 * home page on the case's drive C. StartKvweb spawns kvweb in the foreground and waits in
 * ServeOnFreePorts until nginx serves, choosing new ports when another program took one first. Get
 * and GetUrl fetch pages with curl and split the raw answer into status, headers and body.
 * StopKvweb ends kvweb and checks that no nginx outlives it, and TearDown uninstalls only what
 * SetUp installed.
 */
#include "WebServerFixture.h"

#include "registry/Registry.h"
#include "support/Eventually.h"
#include "support/FreePort.h"
#include "support/RunProgram.h"
#include "webwire/WebSites.h"

#include <csignal>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace platform;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

void WebServerFixture::SetUp()
{
    // The prefix's shared group is the web account's, as on an installation, where both are korvane.
    if (::geteuid() == 0)
        ::setenv("KORVANE_GROUP", ("kvwt" + std::to_string(::getpid()) + "g").c_str(), 1);
    ChoosePorts();
    registry::Key server;
    ASSERT_EQ(registry::Key::Create(registry::RootKey::LocalMachine, webserver::WebServerKey,
                                    registry::Access::ReadWrite, server),
              err::Success);
    server.SetDword("StopTimeout", 60); // requests in flight get what a loaded machine needs
    if (::geteuid() == 0) {
        // The account name carries the test process id, so root test processes running side by
        // side each get their own account, and the group name adds a trailing g, as KORVANE_GROUP
        // does above.
        webAccount = "kvwt" + std::to_string(::getpid());
        server.SetString("WebAccount", webAccount);
        server.SetString("WebGroup", webAccount + "g");
        // installed is set only after the install program exits with 0, so TearDown runs uninstall
        // only for a case that really installed.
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

void WebServerFixture::ChoosePorts()
{
    const std::uint16_t http = testsupport::FreePort();
    std::uint16_t https;
    // Two calls to FreePort can return the same port, since neither is bound until nginx binds it,
    // so the HTTPS port is drawn again until it differs.
    do
        https = testsupport::FreePort();
    while (https == http);
    MapPorts(http, https);
}

void WebServerFixture::MapPorts(std::uint16_t http, std::uint16_t https)
{
    registry::Key ports;
    ASSERT_EQ(registry::Key::Create(registry::RootKey::LocalMachine, "Software\\Korvane\\Platform\\Ports",
                                    registry::Access::ReadWrite, ports),
              err::Success);
    // The fields are set only after both registry writes succeed; a failed ASSERT returns from
    // MapPorts first and leaves the old ports in place.
    ASSERT_EQ(ports.SetDword("80", http), err::Success);
    ASSERT_EQ(ports.SetDword("443", https), err::Success);
    httpPort = http;
    httpsPort = https;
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
    ServeOnFreePorts(
        [&] {
            char* argv[] = {const_cast<char*>(KVWEB_PATH), const_cast<char*>("--foreground"), nullptr};
            ASSERT_EQ(::posix_spawn(&kvweb, KVWEB_PATH, nullptr, nullptr, argv, environ), 0);
        },
        [&] {
            // Reaps kvweb only if it has already ended, and then sets kvweb to -1 so StopKvweb
            // does not signal a pid that is gone.
            if (::waitpid(kvweb, nullptr, WNOHANG) != kvweb)
                return false;
            kvweb = -1;
            return true;
        });
}

void WebServerFixture::ServeOnFreePorts(const std::function<void()>& start, const std::function<bool()>& ended)
{
    constexpr int Choices = 5;
    for (int choice = 1; choice <= Choices; ++choice) {
        start();
        // An ASSERT inside start returns only from its lambda, so a failed spawn has to be caught
        // here through HasFatalFailure.
        if (HasFatalFailure())
            return;
        // nginx listens before it writes its pid file; one that cannot listen ends at once.
        bool over = false;
        ASSERT_TRUE(testsupport::Eventually([&] {
            over = ended();
            // Serving needs both the pid file and an accepted connection on the HTTP port; over
            // records that kvweb ended instead, which also ends the wait.
            return over || (!NginxMasterPid().empty() && testsupport::PortAccepting(httpPort));
        })) << "kvweb neither served nor ended\n" << EventLog();
        if (!over)
            return;
        // An early end counts as a lost port only when nginx's error log says the address was in
        // use; any other end fails the case.
        ASSERT_NE(NginxErrorLog().find("Address already in use"), std::string::npos)
            << "kvweb ended at start, and not for a port taken\n" << EventLog() << NginxErrorLog();
        ChoosePorts();
    }
    FAIL() << "every port chosen was taken before nginx could bind it, " << Choices << " times";
}

void WebServerFixture::StopKvweb()
{
    if (kvweb > 0) {
        ::kill(kvweb, SIGTERM);
        int status = 0;
        const bool ended = testsupport::Eventually([&] { return ::waitpid(kvweb, &status, WNOHANG) == kvweb; });
        if (!ended) {
            ::kill(kvweb, SIGKILL);
            ::waitpid(kvweb, &status, 0);
        }
        EXPECT_TRUE(ended) << "kvweb did not stop";
        kvweb = -1;
    }
    // Whatever happened, no nginx of this case lives on.
    const std::string pid = NginxMasterPid();
    // A pid file can remain after nginx is gone, so kill with signal 0 first checks that the
    // process still exists before the case fails.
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
    // A ceiling for a server that never answers, far beyond what a loaded machine needs.
    std::vector<std::string> arguments = {"-s", "-i", "--path-as-is", "--max-time", "60"};
    arguments.insert(arguments.end(), curlOptions.begin(), curlOptions.end());
    arguments.push_back(url);
    const auto run = testsupport::RunProgram("/usr/bin/curl", arguments);
    HttpAnswer answer;
    std::string out = run.out;
    // With -i, curl prints each interim 100 block before the final answer; these blocks are
    // dropped, so "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK..." leaves the 200 answer.
    while (out.rfind("HTTP/1.1 100", 0) == 0 && out.find("\r\n\r\n") != std::string::npos)
        out.erase(0, out.find("\r\n\r\n") + 4);
    const std::size_t end = out.find("\r\n\r\n");
    if (run.exitCode != 0 || end == std::string::npos)
        return answer;
    answer.headers = out.substr(0, end + 2);
    answer.body = out.substr(end + 4);
    const std::size_t space = answer.headers.find(' ');
    // The status is the number after the first space, e.g. 404 from "HTTP/1.1 404 Not Found"; a
    // missing space gives 0.
    answer.status = space == std::string::npos ? 0 : std::atoi(answer.headers.c_str() + space + 1);
    return answer;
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
    // substr(3) drops the drive prefix of three characters, so C:\inetpub\wwwroot becomes
    // inetpub/wwwroot under the prefix's drive_c.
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

std::string WebServerFixture::NginxErrorLog() const
{
    std::ifstream file(prefix.Path() / "log" / "kvweb-error.log");
    return std::string((std::istreambuf_iterator<char>(file)), {});
}
