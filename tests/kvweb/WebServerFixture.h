#pragma once
// One web server per test case: its own prefix, its own ports through the port map, kvweb running
// with a real nginx, and an HTTP client (curl). As root the web account is made for the case
// (its own unique name) by kvweb install and removed by kvweb uninstall.
#include "support/TempPrefix.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/types.h>
#include <vector>

struct HttpAnswer {
    int status = 0; // 0: no answer
    std::string headers;
    std::string body;
};

class WebServerFixture : public ::testing::Test {
protected:
    // Chooses the case's HTTP and HTTPS ports and maps 80 and 443 to them.
    void ChoosePorts();
    void MapPorts(std::uint16_t http, std::uint16_t https);

    void SetUp() override;
    void TearDown() override;

    // kvweb --foreground as a child of the test; waits until it serves.
    void StartKvweb();
    void StopKvweb();
    // Starts the web server with `start` and waits until nginx serves. Another program may take a
    // port between the case choosing it and nginx binding it: nginx then ends at start, and kvweb
    // with it (`ended` tells), and the case chooses its ports again and starts once more.
    void ServeOnFreePorts(const std::function<void()>& start, const std::function<bool()>& ended);

    HttpAnswer Get(const std::string& path, const std::vector<std::string>& curlOptions = {},
                   const std::string& address = "127.0.0.1") const;
    HttpAnswer GetUrl(const std::string& url, const std::vector<std::string>& curlOptions = {}) const;

    // A folder in drive C: with the given files (name, content), as a drive path.
    std::string MakeFolder(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) const;
    std::filesystem::path LinuxPathOf(const std::string& drivePath) const;
    std::string NginxMasterPid() const;
    std::string EventLog() const;
    std::string NginxErrorLog() const;

    testsupport::TempPrefix prefix;
    std::uint16_t httpPort = 0;
    std::uint16_t httpsPort = 0;
    std::string webAccount; // as root: the account made for this case
    bool installed = false;
    pid_t kvweb = -1;
};
