#pragma once
// kvweb serving the site's page module in the case's own prefix, the web object registered, and a
// scripted loopback mail server at 127.0.0.2 for POP3 (sign-in) and SMTP (salvage), on the mapped
// ports 110 and 25. Shared by the browser flows and the site's benchmark.
#include "../kvweb/WebServerFixture.h"

#include "support/ScriptedPeer.h"

#include <memory>

class SiteFixture : public WebServerFixture {
protected:
    // Everything but kvweb itself: callers lay out their quarantine, then call StartKvweb().
    void SetUp() override;

    // As root the page host runs as the case's web account: a quarantine under `top` is shared
    // with its group as an installation shares it (setgid folders, group read and write).
    void ShareWithWebAccount(const std::filesystem::path& top);

    std::uint16_t mailPort = 0, popPort = 0;
    std::unique_ptr<testsupport::ScriptedPeer> popPeer, smtpPeer;

private:
    void StartPeers();
    void InstallSite();
};
