// libwebwire's seven functions over the web server's key (WebSites.h). kvweb notices every
// change of the key and reconfigures the running web server.
#include "webwire/webwire.h"
#include "webwire/WebSites.h"

#include "prefix/Prefix.h"

#include <cstring>
#include <filesystem>
#include <optional>

namespace {

// Reading never creates anything, not even the registry of an empty prefix.
std::optional<webserver::WebSite> FindSite(int site)
{
    std::error_code ignored;
    if (site <= 0 || !std::filesystem::exists(platform::prefix::RegistryDatabasePath(), ignored))
        return std::nullopt;
    try {
        return webserver::ReadWebSite(static_cast<std::uint32_t>(site));
    } catch (...) {
        return std::nullopt;
    }
}

// At most size-1 bytes and a NUL.
void CopyText(const std::string& text, char* buffer, int size)
{
    if (!buffer || size <= 0)
        return;
    const std::size_t count = std::min(text.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(buffer, text.data(), count);
    buffer[count] = '\0';
}

template <typename Field>
int AnswerText(int site, char* buffer, int size, Field field)
{
    const auto found = FindSite(site);
    CopyText(found ? field(*found) : std::string(), buffer, size);
    return found ? 1 : 0;
}

} // namespace

extern "C" {

int IISInit(void)
{
    // This library holds its own copy of the platform's process state, so the prefix is taken
    // afresh when a caller starts to use it, not only when the library was first used.
    platform::prefix::RefreshPrefixFolder();
    std::error_code ignored;
    return std::filesystem::exists(platform::prefix::RegistryDatabasePath(), ignored) ? 1 : 0;
}

void IISRelease(void) {}

int GetWebSiteDesc(int site, char* buffer, int size)
{
    return AnswerText(site, buffer, size, [](const webserver::WebSite& found) { return found.description; });
}

int GetWebSiteDir(int site, char* buffer, int size)
{
    return AnswerText(site, buffer, size, [](const webserver::WebSite& found) { return found.homeFolder; });
}

int GetWebSiteIPAddr(int site, char* buffer, int size)
{
    return AnswerText(site, buffer, size, [](const webserver::WebSite& found) {
        return found.bindings.empty() ? std::string() : found.bindings.front().Text();
    });
}

int CreateWebApp(const char* name, const char* folder, uint32_t site)
{
    if (!name || !folder)
        return 0;
    try {
        return webserver::CreateApplication(site, name, folder) == platform::err::Success ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

int DeleteWebApp(const char* name, uint32_t site)
{
    if (!name)
        return 0;
    try {
        const platform::ErrorCode code = webserver::DeleteApplication(site, name);
        return code == platform::err::Success || code == platform::err::FileNotFound ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

} // extern "C"
