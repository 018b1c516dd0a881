#pragma once
// One web server per test case: its own prefix, its own ports through the port map, kvweb running
// with a real nginx, and an HTTP client (curl). As root the web account is made for the case
// (its own unique name) by kvweb install and removed by kvweb uninstall.
#include "support/TempPrefix.h"

#include <chrono>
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
    void SetUp() override;
    void TearDown() override;

    // kvweb --foreground as a child of the test; waits until it serves.
    void StartKvweb();
    void StopKvweb();

    HttpAnswer Get(const std::string& path, const std::vector<std::string>& curlOptions = {},
                   const std::string& address = "127.0.0.1") const;
    HttpAnswer GetUrl(const std::string& url, const std::vector<std::string>& curlOptions = {}) const;
    static bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(5));

    // A folder in drive C: with the given files (name, content), as a drive path.
    std::string MakeFolder(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) const;
    std::filesystem::path LinuxPathOf(const std::string& drivePath) const;
    std::string NginxMasterPid() const;
    std::string EventLog() const;

    testsupport::TempPrefix prefix;
    std::uint16_t httpPort = 0;
    std::uint16_t httpsPort = 0;
    std::string webAccount; // as root: the account made for this case
    bool installed = false;
    pid_t kvweb = -1;
};
