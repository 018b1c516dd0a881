#pragma once
// nginx's configuration, rendered from the sites and applications of the web server's key. The
// same key always gives the same text, so a changed text means a changed key.
#include "WebServerSettings.h"
#include "webwire/WebSites.h"

#include <string>
#include <vector>

namespace kvweb {

struct RenderedConfig {
    std::string text;
    std::vector<std::string> skipped; // why a site, binding or application was left out
};

struct RenderOptions {
    bool dropToWebAccount = false; // as root: the workers run as the web account
};

RenderedConfig RenderNginxConfig(const std::vector<webserver::WebSite>& sites, const WebServerSettings& settings,
                                 const WebServerPaths& paths, const RenderOptions& options);

// A folder as nginx is given it: a drive path goes through the files layer, a Linux path stays.
// Empty when the path cannot be translated.
std::string LinuxFolder(const std::string& path);

} // namespace kvweb
