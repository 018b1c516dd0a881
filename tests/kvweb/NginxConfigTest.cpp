// nginx's configuration as kvweb renders it: what the key may not smuggle in, and what differs
// between root and a normal user.
#include "NginxConfig.h"

#include "registry/Registry.h"
#include "support/TempPrefix.h"

#include <gtest/gtest.h>

using webserver::WebApplication;
using webserver::WebSite;

namespace {

class NginxConfigTest : public ::testing::Test {
protected:
    // The run, pages and log folders all lie inside the temporary prefix, so the rendered paths
    // can be checked against it.
    NginxConfigTest()
    {
        paths.prefix = prefix.Path();
        paths.runFolder = prefix.Path() / "run" / "kvweb";
        paths.pagesFolder = paths.runFolder / "pages";
        paths.logFolder = prefix.Path() / "log";
    }

    // Each parsed binding is dereferenced without a check, so only texts that parse may be passed.
    static WebSite Site(std::uint32_t id, const std::string& folder, const std::vector<std::string>& bindings)
    {
        WebSite site;
        site.id = id;
        site.description = "Site";
        site.homeFolder = folder;
        for (const std::string& text : bindings)
            site.bindings.push_back(*webserver::ParseBinding(text));
        return site;
    }

    // asRoot picks the rendering for a start as root, which adds the user line.
    kvweb::RenderedConfig Render(const std::vector<WebSite>& sites, bool asRoot = false)
    {
        return kvweb::RenderNginxConfig(sites, settings, paths, kvweb::RenderOptions{asRoot});
    }

    testsupport::TempPrefix prefix;
    kvweb::WebServerSettings settings;
    kvweb::WebServerPaths paths;
};

TEST_F(NginxConfigTest, WhatCannotBeSaidSafelyIsLeftOut)
{
    // Each case puts one piece that is unsafe in a configuration into the site folder, the
    // application name, the application folder or a binding, and names the text that must not
    // appear.
    const struct {
        const char* folder;
        const char* application;
        const char* applicationFolder;
        const char* binding;
        const char* mustNotAppear;
    } cases[] = {
        {"/srv/$document_root", "app", "/srv/app", ":80:", "$document_root"},
        {"/srv/a;b", "app", "/srv/app", ":80:", "a;b"},
        {"/srv/a\"b", "app", "/srv/app", ":80:", "a\"b"},
        {"/srv/a}b", "app", "/srv/app", ":80:", "a}b"},
        {"/srv/site", "app", "/srv/app$1", ":80:", "app$1"},
        {"/srv/site", "app", "/srv/a\nb", ":80:", "a\nb"},
        {"/srv/site", "app", "relative/folder", ":80:", "relative/folder"},
        {"/srv/site", "a b", "/srv/app", ":80:", "a b"},
        {"/srv/site", "app", "/srv/app", "300.1.1.1:80:", "300.1.1.1"},
        {"/srv/site", "app", "/srv/app", "1.2.3.4:80:evil;host", "evil;host"},
    };
    for (const auto& c : cases) {
        WebSite site = Site(1, c.folder, {c.binding});
        site.applications.push_back({c.application, c.applicationFolder});
        const kvweb::RenderedConfig rendered = Render({site});
        // The unsafe text must be missing from the output, and the renderer must report something
        // as skipped.
        EXPECT_EQ(rendered.text.find(c.mustNotAppear), std::string::npos) << c.mustNotAppear << "\n" << rendered.text;
        // Every case must leave something skipped.
        EXPECT_FALSE(rendered.skipped.empty()) << c.mustNotAppear;
    }
}

TEST_F(NginxConfigTest, PortsComeFromThePortMapAndOneAddressSpeaksOneProtocol)
{
    platform::registry::Key ports;
    // Maps port 80 to 18080 in the port map; 8081 has no entry and is used as it stands.
    platform::registry::Key::Create(platform::registry::RootKey::LocalMachine, "Software\\Korvane\\Platform\\Ports",
                                    platform::registry::Access::ReadWrite, ports);
    ports.SetDword("80", 18080);
    WebSite plain = Site(1, "/srv/one", {"127.0.0.1:80:", ":8081:"});
    WebSite secure = Site(2, "/srv/two", {"127.0.0.1:80:two.test"});
    secure.bindings[0].certificate = "/etc/two.crt";
    secure.bindings[0].key = "/etc/two.key";
    const kvweb::RenderedConfig rendered = Render({plain, secure});
    EXPECT_NE(rendered.text.find("listen 127.0.0.1:18080 default_server;"), std::string::npos) << rendered.text;
    EXPECT_NE(rendered.text.find("listen 8081 default_server;"), std::string::npos);
    // HTTPS on an address that already speaks HTTP would stop nginx from starting: left out.
    EXPECT_EQ(rendered.text.find("ssl_certificate"), std::string::npos);
    ASSERT_EQ(rendered.skipped.size(), 2u);
}

TEST_F(NginxConfigTest, OnlyRootDropsToTheWebAccount)
{
    const WebSite site = Site(1, "/srv/one", {":80:"});
    EXPECT_EQ(Render({site}).text.find("\nuser "), std::string::npos);
    // As root the user line names the web account and its group.
    EXPECT_NE(Render({site}, true).text.find("\nuser korvane-web korvane;\n"), std::string::npos);
}

TEST_F(NginxConfigTest, LimitsComeFromTheSettings)
{
    // Each setting must show in its nginx form: a body limit in megabytes, the rate per minute,
    // and the burst without delay.
    settings.bodyLimitMiB = 3;
    settings.signInRequestsPerMinute = 12;
    settings.signInBurst = 3;
    settings.signInPath = "/korvane/signin";
    const std::string text = Render({Site(1, "/srv/one", {":80:"})}).text;
    EXPECT_NE(text.find("client_max_body_size 3m;"), std::string::npos);
    // A map keyed by method and path gives the client address only for a POST to the sign-in path,
    // so only those requests are counted.
    EXPECT_NE(text.find("map \"$request_method $uri\" $kvweb_sign_in"), std::string::npos);
    EXPECT_NE(text.find("\"POST /korvane/signin\" $binary_remote_addr;"), std::string::npos);
    EXPECT_NE(text.find("rate=12r/m;"), std::string::npos);
    EXPECT_NE(text.find("burst=3 nodelay;"), std::string::npos);
    // The access log lies in the prefix's log folder and uses the combined format.
    EXPECT_NE(text.find("access_log \"" + (prefix.Path() / "log" / "kvweb-access.log").string() + "\" combined;"),
              std::string::npos);
}

} // namespace
