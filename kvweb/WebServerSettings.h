#pragma once
// kvweb's settings, values of HKLM\Software\Korvane\WebServer (each with a default), and the
// paths it keeps in the prefix. Only root writes the key, like the rest of the registry.
#include <cstdint>
#include <filesystem>
#include <string>

namespace kvweb {

struct WebServerSettings {
    std::string webAccount = "korvane-web";   // WebAccount: runs nginx's workers and the page host
    std::string webGroup = "korvane";         // WebGroup: holds the web account; reads the registry
    std::string nginxProgram = "/usr/sbin/nginx"; // NginxProgram
    std::uint32_t headerBufferKiB = 8;        // HeaderBufferKiB: the largest request line or header
    std::uint32_t bodyLimitMiB = 10;          // BodyLimitMiB: uploads
    std::uint32_t clientTimeoutSeconds = 60;  // ClientTimeout: header, body, send and keep-alive
    std::uint32_t connectionsPerAddress = 100; // ConnectionsPerAddress
    std::string signInPath = "/korvane/login"; // SignInPath: the page whose sign-ins (POST) are limited
    // The site's SiteSignInRate and SiteSignInBurst, values of the configuration key that the
    // administrator sets through the filtering service.
    std::uint32_t signInRequestsPerMinute = 30;
    std::uint32_t signInBurst = 20;
    std::uint32_t pageThreads = 8;            // PageThreads: the page host's thread pool
    std::uint32_t stopSeconds = 10;           // StopTimeout: in-flight requests finish within it
    std::uint32_t workerProcesses = 2;        // WorkerProcesses
};

WebServerSettings ReadWebServerSettings();

// Everything kvweb keeps below the prefix, resolved once at start (before any privilege drop).
struct WebServerPaths {
    std::filesystem::path prefix;
    std::filesystem::path runFolder;   // run/kvweb: nginx.conf, nginx.pid, temporary folders
    std::filesystem::path pagesFolder; // run/kvweb/pages: the page host's socket, the web account's
    std::filesystem::path logFolder;   // log
    std::filesystem::path stateFolder; // web-state: what page modules keep across restarts, the web account's

    std::filesystem::path ConfigFile() const { return runFolder / "nginx.conf"; }
    std::filesystem::path PidFile() const { return runFolder / "nginx.pid"; }
    std::filesystem::path PageSocket() const { return pagesFolder / "pagehost.sock"; }
    std::filesystem::path AccessLog() const { return logFolder / "kvweb-access.log"; }
    std::filesystem::path ErrorLog() const { return logFolder / "kvweb-error.log"; }
    std::filesystem::path EventLog() const { return logFolder / "kvweb.log"; }
};

WebServerPaths ResolveWebServerPaths();

} // namespace kvweb
