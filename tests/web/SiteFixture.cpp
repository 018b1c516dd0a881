#include "SiteFixture.h"

#include "registry/Registry.h"
#include "support/FreePort.h"
#include "support/RunProgram.h"
#include "webwire/WebSites.h"

#include <grp.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace platform;

void SiteFixture::SetUp()
{
    WebServerFixture::SetUp();
    if (HasFailure())
        return;
    ASSERT_EQ(testsupport::RunProgram(REGSVR32_PATH, {"/s", KORVANE_DLL_PATH}).exitCode, 0);
    registry::Key config;
    ASSERT_EQ(registry::Key::Create(registry::RootKey::LocalMachine, "System\\CurrentControlSet\\Services\\Korvane Enterprise",
                                    registry::Access::ReadWrite, config), err::Success);
    config.SetString("MailPath", "C:\\Spam\\");
    config.SetString("KorvaneServer", "127.0.0.1");
    config.SetString("MailServerName", "127.0.0.2");
    // Another program may take a port between its choice and the peer's bind: then choose again.
    for (int choice = 0; choice < 5 && !smtpPeer; ++choice) {
        mailPort = testsupport::FreePort();
        popPort = testsupport::FreePort();
        try {
            StartPeers();
        } catch (const std::runtime_error&) {
            popPeer.reset();
            smtpPeer.reset();
        }
    }
    ASSERT_TRUE(smtpPeer) << "every port chosen for the peers was taken";
    registry::Key ports;
    ASSERT_EQ(registry::Key::Create(registry::RootKey::LocalMachine, "Software\\Korvane\\Platform\\Ports",
                                    registry::Access::ReadWrite, ports), err::Success);
    ports.SetDword("25", mailPort);
    ports.SetDword("110", popPort);
    InstallSite();
}

void SiteFixture::StartPeers()
{
    testsupport::PeerConversation pop;
    pop.greeting = testsupport::Reply("+OK POP3 ready\r\n");
    pop.otherwise = testsupport::Reply("+OK\r\n");
    popPeer = std::make_unique<testsupport::ScriptedPeer>(std::vector<testsupport::PeerConversation>{pop}, "127.0.0.2", popPort);
    testsupport::PeerConversation smtp;
    smtp.greeting = testsupport::Reply("220 mail ready\r\n");
    smtp.smtpData = true;
    smtp.otherwise = testsupport::Reply("250 OK\r\n");
    smtpPeer = std::make_unique<testsupport::ScriptedPeer>(std::vector<testsupport::PeerConversation>{smtp}, "127.0.0.2", mailPort);
}

void SiteFixture::ShareWithWebAccount(const fs::path& top)
{
    if (::geteuid() != 0)
        return;
    const struct group* group = ::getgrnam((webAccount + "g").c_str());
    ASSERT_NE(group, nullptr);
    for (const auto& entry : fs::recursive_directory_iterator(top)) {
        ASSERT_EQ(::chown(entry.path().c_str(), 0, group->gr_gid), 0);
        ::chmod(entry.path().c_str(), entry.is_directory() ? 02770 : 0660);
    }
    ASSERT_EQ(::chown(top.c_str(), 0, group->gr_gid), 0);
    ::chmod(top.c_str(), 02770);
}

void SiteFixture::InstallSite()
{
    const std::string folder = MakeFolder("Korvane\\web", {});
    fs::copy(WEB_BUILD_FOLDER, LinuxPathOf(folder), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    for (const auto& entry : fs::recursive_directory_iterator(LinuxPathOf(folder)))
        fs::permissions(entry.path(), entry.is_directory() ? fs::perms(0755) : fs::perms(0644));
    ASSERT_EQ(webserver::CreateApplication(1, "korvane", folder), err::Success);
}
