// libwebwire's seven functions as the configuration program calls them.
#include "webwire/webwire.h"
#include "webwire/WebSites.h"

#include "prefix/Prefix.h"
#include "registry/Registry.h"
#include "support/TempPrefix.h"

#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>

using namespace platform;
using webserver::Binding;
using webserver::WebSite;

namespace {

constexpr char Marker = '\x5a';

// Every byte starts as a marker, so a test can tell which bytes a function wrote and which it left
// alone.
struct Buffer {
    Buffer() { std::memset(bytes, Marker, sizeof bytes); }
    char bytes[300];
    // Reads up to the first NUL that the function under test wrote.
    std::string Text() const { return bytes; }
    // The bytes from `from` on are untouched.
    bool UntouchedFrom(std::size_t from) const
    {
        for (std::size_t i = from; i < sizeof bytes; ++i)
            if (bytes[i] != Marker)
                return false;
        return true;
    }
};

// Each binding text is dereferenced after parsing, so only texts that parse may be passed.
WebSite Site(const std::string& description, const std::string& folder, std::vector<std::string> bindings)
{
    WebSite site;
    site.description = description;
    site.homeFolder = folder;
    for (const std::string& text : bindings)
        site.bindings.push_back(*webserver::ParseBinding(text));
    return site;
}

class WebWireTest : public ::testing::Test {
protected:
    // Returns the id held in this copy of the site after AddWebSite has run.
    std::uint32_t Add(WebSite site)
    {
        EXPECT_EQ(webserver::AddWebSite(site), err::Success);
        return site.id;
    }

    // Each test gets its own prefix member, built anew by the fixture.
    testsupport::TempPrefix prefix;
};

TEST_F(WebWireTest, NoSiteAtAllListsNothingAndCreatesNothing)
{
    // With an empty prefix IISInit must not report success, and each lookup gives 0 and empty
    // texts.
    ASSERT_NE(IISInit(), 1); // an empty prefix has no web server settings
    Buffer description, folder, address;
    EXPECT_EQ(GetWebSiteDesc(1, description.bytes, 255), 0);
    EXPECT_EQ(GetWebSiteDir(1, folder.bytes, 260), 0);
    EXPECT_EQ(folder.Text(), "");
    EXPECT_EQ(GetWebSiteIPAddr(1, address.bytes, 255), 0);
    EXPECT_EQ(address.Text(), "");
    IISRelease();
    // Looking sites up must not create a registry database.
    EXPECT_FALSE(std::filesystem::exists(prefix::RegistryDatabasePath()));

    // With a registry but no web server key, still nothing, and still no key.
    registry::Key other;
    // An unrelated key makes the registry exist; the lookups must still find nothing and must
    // still not create the sites key.
    registry::Key::Create(registry::RootKey::LocalMachine, "Software\\Other", registry::Access::ReadWrite, other);
    EXPECT_EQ(GetWebSiteDesc(1, description.bytes, 255), 0);
    registry::Key sites;
    EXPECT_NE(registry::Key::Open(registry::RootKey::LocalMachine, webserver::SitesKey, registry::Access::Read, sites),
              err::Success);
}

TEST_F(WebWireTest, SitesAreNumberedFromOneAndAGapEndsNothingButItself)
{
    Add(Site("Default Web Site", "C:\\inetpub\\wwwroot", {":80:"}));
    Add(Site("Second", "C:\\second", {"10.0.0.2:80:"}));
    Add(Site("Third", "C:\\third", {"10.0.0.3:80:"}));
    registry::Key sites;
    ASSERT_EQ(registry::Key::Open(registry::RootKey::LocalMachine, webserver::SitesKey, registry::Access::ReadWrite, sites),
              err::Success);
    // Deleting site 2's key leaves a gap between sites 1 and 3.
    ASSERT_EQ(sites.DeleteTree("2"), err::Success);

    EXPECT_EQ(IISInit(), 1);
    const struct {
        int site;
        int result;
        const char* description;
    } cases[] = {{0, 0, ""}, {-1, 0, ""}, {1, 1, "Default Web Site"}, {2, 0, ""}, {3, 1, "Third"}, {4, 0, ""}};
    for (const auto& c : cases) {
        Buffer buffer;
        EXPECT_EQ(GetWebSiteDesc(c.site, buffer.bytes, 255) != 0, c.result != 0) << "site " << c.site;
        if (c.result) {
            EXPECT_EQ(buffer.Text(), c.description) << "site " << c.site;
        }
    }
}

TEST_F(WebWireTest, TextsAreCutToFitWithTheirNul)
{
    Add(Site("Default Web Site", "C:\\inetpub\\wwwroot", {"192.168.1.10:80:www.example.com"}));
    const struct {
        int size;
        const char* description;
        const char* folder;
        const char* address;
    } cases[] = {
        {255, "Default Web Site", "C:\\inetpub\\wwwroot", "192.168.1.10:80:www.example.com"},
        {17, "Default Web Site", "C:\\inetpub\\wwwro", "192.168.1.10:80:"},
        {5, "Defa", "C:\\i", "192."},
        {1, "", "", ""},
    };
    for (const auto& c : cases) {
        Buffer description, folder, address;
        // A description cut to fit still says that the site exists.
        EXPECT_NE(GetWebSiteDesc(1, description.bytes, c.size), 0) << "size " << c.size;
        GetWebSiteDir(1, folder.bytes, c.size);
        GetWebSiteIPAddr(1, address.bytes, c.size);
        EXPECT_EQ(description.Text(), c.description) << "size " << c.size;
        EXPECT_EQ(folder.Text(), c.folder) << "size " << c.size;
        EXPECT_EQ(address.Text(), c.address) << "size " << c.size;
        // No byte at or after the given size may be written.
        EXPECT_TRUE(description.UntouchedFrom(static_cast<std::size_t>(c.size))) << "size " << c.size;
        EXPECT_TRUE(folder.UntouchedFrom(static_cast<std::size_t>(c.size))) << "size " << c.size;
        EXPECT_TRUE(address.UntouchedFrom(static_cast<std::size_t>(c.size))) << "size " << c.size;
    }
    // No room at all: nothing is written.
    Buffer none;
    // A size of zero, a negative size and a null buffer must each write nothing, so one buffer
    // stays untouched through all three calls.
    GetWebSiteDesc(1, none.bytes, 0);
    GetWebSiteDir(1, none.bytes, -3);
    GetWebSiteIPAddr(1, nullptr, 255);
    EXPECT_TRUE(none.UntouchedFrom(0));
}

TEST_F(WebWireTest, AddressesAreTheFirstBindingAsWritten)
{
    // The address is the first binding's text as stored, even when that binding has no address
    // before its first colon.
    Add(Site("Colon first", "C:\\a", {":80:", "10.0.0.1:8080:"}));
    Add(Site("Several", "C:\\b", {"10.0.0.2:443:secure.example.com", "10.0.0.2:80:"}));
    // A site with no bindings and no folder gives empty texts for both.
    Add(Site("None", "", {}));
    const struct {
        int site;
        const char* address;
        const char* folder;
    } cases[] = {{1, ":80:", "C:\\a"}, {2, "10.0.0.2:443:secure.example.com", "C:\\b"}, {3, "", ""}};
    for (const auto& c : cases) {
        Buffer address, folder;
        GetWebSiteIPAddr(c.site, address.bytes, 255);
        GetWebSiteDir(c.site, folder.bytes, 260);
        EXPECT_EQ(address.Text(), c.address) << "site " << c.site;
        EXPECT_EQ(folder.Text(), c.folder) << "site " << c.site;
    }
}

TEST_F(WebWireTest, TextsCrossInTheCodePageUnchanged)
{
    // Bytes above 127 must cross into the buffer exactly as stored, with no conversion.
    Add(Site("Caf\xe9 site", "C:\\caf\xe9", {":80:"}));
    Buffer description, folder;
    GetWebSiteDesc(1, description.bytes, 255);
    GetWebSiteDir(1, folder.bytes, 260);
    EXPECT_EQ(description.Text(), "Caf\xe9 site");
    EXPECT_EQ(folder.Text(), "C:\\caf\xe9");
}

TEST_F(WebWireTest, ApplicationsAreCreatedReplacedAndDeleted)
{
    Add(Site("Default Web Site", "C:\\inetpub\\wwwroot", {":80:"}));
    EXPECT_NE(CreateWebApp("korvane", "C:\\Program Files\\Korvane\\web", 1), 0);
    // Names that differ only in case are the same application, so the second call changes its
    // folder instead of adding one.
    EXPECT_NE(CreateWebApp("KORVANE", "C:\\Korvane\\web", 1), 0); // the same application: its folder changes
    auto site = webserver::ReadWebSite(1);
    ASSERT_TRUE(site);
    ASSERT_EQ(site->applications.size(), 1u);
    EXPECT_EQ(site->applications[0].folder, "C:\\Korvane\\web");

    EXPECT_NE(DeleteWebApp("korvane", 1), 0);
    EXPECT_TRUE(webserver::ReadWebSite(1)->applications.empty());
    // Deleting an application that is already gone still reports success.
    EXPECT_NE(DeleteWebApp("korvane", 1), 0); // already gone
}

TEST_F(WebWireTest, ApplicationsNeedASiteAndAPlainName)
{
    Add(Site("Default Web Site", "C:\\inetpub\\wwwroot", {":80:"}));
    // Sites 0 and 2 do not exist, so no application is created and no site 2 appears.
    EXPECT_EQ(CreateWebApp("korvane", "C:\\web", 2), 0);
    EXPECT_EQ(CreateWebApp("korvane", "C:\\web", 0), 0);
    EXPECT_FALSE(webserver::ReadWebSite(2));
    // Empty or dot names, path separators, spaces, semicolons and dollar signs are all rejected,
    // as are a null name and a null folder, and none of them adds an application.
    for (const char* name : {"", ".", "..", "a/b", "a\\b", "../x", "a b", "a;b", "a$b"})
        EXPECT_EQ(CreateWebApp(name, "C:\\web", 1), 0) << name;
    EXPECT_EQ(CreateWebApp(nullptr, "C:\\web", 1), 0);
    EXPECT_EQ(CreateWebApp("korvane", nullptr, 1), 0);
    EXPECT_TRUE(webserver::ReadWebSite(1)->applications.empty());
}

TEST(BindingTextTest, ParsesWhatIISWrote)
{
    const struct {
        const char* text;
        bool valid;
        const char* address;
        int port;
        const char* host;
    } cases[] = {
        {":80:", true, "", 80, ""},
        {"127.0.0.1:8080:", true, "127.0.0.1", 8080, ""},
        {"10.0.0.1:443:www.example.com", true, "10.0.0.1", 443, "www.example.com"},
        {"10.0.0.1:80", true, "10.0.0.1", 80, ""},
        {"", false, "", 0, ""},
        {"10.0.0.1", false, "", 0, ""},
        {":0:", false, "", 0, ""},
        {":65536:", false, "", 0, ""},
        {":8x:", false, "", 0, ""},
    };
    for (const auto& c : cases) {
        const auto binding = webserver::ParseBinding(c.text);
        ASSERT_EQ(binding.has_value(), c.valid) << c.text;
        if (!binding)
            continue;
        EXPECT_EQ(binding->address, c.address) << c.text;
        EXPECT_EQ(binding->port, c.port) << c.text;
        EXPECT_EQ(binding->host, c.host) << c.text;
        EXPECT_EQ(binding->Text(), std::string(c.address) + ":" + std::to_string(c.port) + ":" + c.host);
    }
}

} // namespace
