#pragma once
// Server names: this gateway's name, the mail server's, and the credentials the mail server may
// want. Each name is resolved as the administrator leaves its field, and a name that does not
// resolve is refused when the page applies.
#include "ui/PropertyPage.h"

#include <string>

namespace kvinstall {

class CConfigApp;

class CMailServerPage : public ui::CPropertyPage {
public:
    static constexpr int ServerNameId = 1000;
    static constexpr int MailServerNameId = 1001;
    static constexpr int UserIdId = 1003;
    static constexpr int PasswordId = 1004;
    static constexpr int ServerAddressId = 1005;
    static constexpr int MailServerAddressId = 1006;

    explicit CMailServerPage(CConfigApp& app);

    bool OnApply() override;
    bool OnWizardNext() override { return OnApply(); }

    // What the page does when the focus leaves edit 1000 or 1001.
    void OnServerNameLeft();
    void OnMailServerNameLeft();

protected:
    void BuildControls() override;
    void DoDataExchange(bool save) override;
    void OnInitDialog() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void RefreshAddress(int editId, const std::string& name, std::string& address);

    CConfigApp& app_;
    std::string serverName_;
    std::string serverAddress_;
    std::string mailServerName_;
    std::string mailServerAddress_;
    std::string userId_;
    std::string password_;
};

} // namespace kvinstall
