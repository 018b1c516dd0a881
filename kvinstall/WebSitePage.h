#pragma once
// Web site: the web server's sites, one of which gets the web application. The site whose address
// is the gateway's own is chosen in advance.
#include "ui/PropertyPage.h"

#include <string>

namespace kvinstall {

class CConfigApp;

// The part of a site's address text that is compared with the gateway's address: the text before
// its first colon, or the whole text when it has no colon after its first character.
std::string SiteAddressPart(const std::string& addressText);

class CWebSitePage : public ui::CPropertyPage {
public:
    static constexpr int SiteListId = 1009;
    static constexpr int ServerNameId = 1031;
    static constexpr int ServerAddressId = 1032;

    explicit CWebSitePage(CConfigApp& app);

    // Stores the first selected site's number; without a selection the wizard stays here.
    bool OnWizardNext() override;

protected:
    void BuildControls() override;
    void OnInitDialog() override;

private:
    CConfigApp& app_;
};

} // namespace kvinstall
