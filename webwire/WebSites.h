#pragma once
// The web server's sites and applications, kept in the registry key that the web server owns:
//   HKLM\Software\Korvane\WebServer\Sites\<n>            Description, Path (the home folder)
//   ...\Sites\<n>\Bindings\<k>                           Binding "address:port:host",
//                                                        Certificate and Key for HTTPS
//   ...\Sites\<n>\Applications\<name>                    Path (the application's folder)
// Sites and bindings are numbered from 1. Texts are the registry's, in the ANSI code page.
// libwebwire writes applications; kvweb reads everything and adds sites.
#include "errors/ErrorCodes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace webserver {

inline constexpr const char* WebServerKey = "Software\\Korvane\\WebServer";
inline constexpr const char* SitesKey = "Software\\Korvane\\WebServer\\Sites";

struct Binding {
    std::string address; // empty: every address
    std::uint16_t port = 80;
    std::string host;        // empty: any host name
    std::string certificate; // Linux or drive path; set for HTTPS
    std::string key;

    bool Secure() const { return !certificate.empty(); }
    std::string Text() const; // "address:port:host"
};

// "address:port:host", as IIS wrote its bindings; the host part may be missing.
std::optional<Binding> ParseBinding(std::string_view text);

struct WebApplication {
    std::string name;
    std::string folder;
};

struct WebSite {
    std::uint32_t id = 0;
    std::string description;
    std::string homeFolder;
    std::vector<Binding> bindings;
    std::vector<WebApplication> applications; // in order of their names
};

// Reads never create a key: with no key there are no sites.
std::optional<WebSite> ReadWebSite(std::uint32_t id);
std::vector<WebSite> ReadWebSites(); // by number

// Adds the site under the lowest free number, which becomes `site.id`.
platform::ErrorCode AddWebSite(WebSite& site);
// Description and home folder; empty texts keep what is there.
platform::ErrorCode SetWebSite(std::uint32_t id, std::string_view description, std::string_view homeFolder);
// Adds the binding, or replaces the certificate and key of the binding with the same text.
platform::ErrorCode SetBinding(std::uint32_t id, const Binding& binding);

// An application name is one path segment of plain characters: letters, digits, ".", "_", "-".
bool IsApplicationName(std::string_view name);
// An existing application gets the new folder. err::FileNotFound for a missing site.
platform::ErrorCode CreateApplication(std::uint32_t id, std::string_view name, std::string_view folder);
platform::ErrorCode DeleteApplication(std::uint32_t id, std::string_view name);

} // namespace webserver
