/*
 * Base fixture for the kvinstall widget tests. SetUp makes sure the drives exist inside the
 * temporary prefix, and TearDown fails any case that leaves a top-level window visible. Static
 * helpers create the configuration key, register web-server sites and list the domain names stored
 * under the Domains subkey. prefix is declared first, so it is built before seam and app and
 * destroyed after them.
 */
#pragma once
// Each case: its own prefix with its drives, the scripted seam, and a fresh settings record.
#include "ConfigApp.h"
#include "ScriptedSeam.h"
#include "files/Drives.h"
#include "registry/Registry.h"
#include "support/TempPrefix.h"
#include "webwire/WebSites.h"

#include <QApplication>
#include <QWidget>
#include <gtest/gtest.h>

namespace kvtest {

class KvinstallFixture : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(platform::files::EnsureDrives(), platform::err::Success); }

    void TearDown() override
    {
        // A case that leaves a window open has lost track of a dialog.
        for (QWidget* window : QApplication::topLevelWidgets())
            EXPECT_FALSE(window->isVisible()) << "left open: " << window->windowTitle().toStdString();
    }

    // Create opens the key when it exists and makes it otherwise, with read and write access.
    static platform::registry::Key ConfigKey()
    {
        platform::registry::Key key;
        platform::registry::Key::Create(platform::registry::RootKey::LocalMachine, kvinstall::ConfigKeyPath,
                                        platform::registry::Access::ReadWrite, key);
        return key;
    }

    // A web server site, as kvweb keeps it; its number.
    static std::uint32_t AddSite(const std::string& description, const std::string& homeFolder,
                                 const std::string& binding)
    {
        webserver::WebSite site;
        site.description = description;
        site.homeFolder = homeFolder;
        // The binding text must parse, since the result is dereferenced without a check.
        site.bindings.push_back(*webserver::ParseBinding(binding));
        EXPECT_EQ(webserver::AddWebSite(site), platform::err::Success);
        // Returns the id held in site after AddWebSite has run.
        return site.id;
    }

    static std::vector<std::string> StoredDomains()
    {
        std::vector<std::string> names;
        platform::registry::Key key;
        // A missing Domains key gives an empty list instead of a failure.
        if (platform::registry::Key::Open(platform::registry::RootKey::LocalMachine,
                                          std::string(kvinstall::ConfigKeyPath) + "\\Domains",
                                          platform::registry::Access::Read, key) != platform::err::Success)
            return names;
        std::string name;
        // Reads value names by index until EnumValue stops succeeding, each name up to 512 long.
        for (std::uint32_t i = 0; key.EnumValue(i, 512, name) == platform::err::Success; ++i)
            names.push_back(name);
        return names;
    }

    testsupport::TempPrefix prefix;
    ScriptedSeam seam;
    kvinstall::CConfigApp app;
};

} // namespace kvtest
