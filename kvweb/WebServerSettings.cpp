/*
 * Builds kvweb's settings and its prefix paths. Each field starts at its struct default, the two
 * sign-in limits come from the site settings, and each usable value in the web server key replaces
 * its default. The key is opened again on every call, so a caller that polls sees later changes.
 */
#include "WebServerSettings.h"

#include "prefix/Prefix.h"
#include "KorvanePageModule.h"
#include "registry/Registry.h"
#include "webwire/WebSites.h"
#include "domain/config/SiteSettings.h"

namespace kvweb {

using namespace platform;
using platform::registry::Access;
using platform::registry::Key;
using platform::registry::RootKey;

namespace {

// A zero, missing or unreadable value leaves the default in place, so a limit stored as 0 keeps
// its default rather than becoming 0.
void ReadNumber(const Key& key, const char* name, std::uint32_t& value)
{
    std::uint32_t stored = 0;
    if (key.QueryDword(name, stored) == err::Success && stored > 0)
        value = stored;
}

// A missing, unreadable or empty text leaves the default in place.
void ReadText(const Key& key, const char* name, std::string& value)
{
    std::string stored;
    if (key.QueryString(name, 1024, stored) == err::Success && !stored.empty())
        value = stored;
}

} // namespace

WebServerSettings ReadWebServerSettings()
{
    WebServerSettings settings;
    const korvane::config::SiteSettingValues site = korvane::config::ReadSiteSettings();
    settings.signInRequestsPerMinute = site.signInRate;
    settings.signInBurst = site.signInBurst;
    Key key;
    // Without the key the defaults stand, apart from the sign-in limits already taken from the
    // site settings.
    if (Key::Open(RootKey::LocalMachine, webserver::WebServerKey, Access::Read, key) != err::Success)
        return settings;
    ReadText(key, "WebAccount", settings.webAccount);
    ReadText(key, "WebGroup", settings.webGroup);
    ReadText(key, "NginxProgram", settings.nginxProgram);
    ReadNumber(key, "HeaderBufferKiB", settings.headerBufferKiB);
    ReadNumber(key, "BodyLimitMiB", settings.bodyLimitMiB);
    ReadNumber(key, "ClientTimeout", settings.clientTimeoutSeconds);
    ReadNumber(key, "ConnectionsPerAddress", settings.connectionsPerAddress);
    ReadText(key, "SignInPath", settings.signInPath);
    ReadNumber(key, "PageThreads", settings.pageThreads);
    ReadNumber(key, "StopTimeout", settings.stopSeconds);
    ReadNumber(key, "WorkerProcesses", settings.workerProcesses);
    return settings;
}

// Every folder hangs off the prefix: for a prefix P the run folder is P/run/kvweb and the socket
// folder is P/run/kvweb/pages.
WebServerPaths ResolveWebServerPaths()
{
    WebServerPaths paths;
    paths.prefix = prefix::PrefixFolder();
    paths.runFolder = paths.prefix / "run" / "kvweb";
    paths.pagesFolder = paths.runFolder / "pages";
    paths.logFolder = paths.prefix / "log";
    paths.stateFolder = paths.prefix / KV_PAGE_STATE_FOLDER;
    return paths;
}

} // namespace kvweb
