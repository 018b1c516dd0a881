#pragma once
// Link: the last page of both sheets. In the install wizard, first showing it performs the
// installation (key, web application, COM registration, filtering service, content scanner); both
// sheets then show
// the web address, and the administrator's first credentials while his password is the default.
#include "ui/PropertyPage.h"

#include <string>

namespace kvinstall {

class CConfigApp;

class CFinishPage : public ui::CPropertyPage {
public:
    static constexpr int AddressId = 1026;
    static constexpr int UserIdId = 1003;
    static constexpr int PasswordId = 1004;
    static constexpr int NoteId = 1036;
    static constexpr int UserIdLabelId = 1037;
    static constexpr int PasswordLabelId = 1038;

    explicit CFinishPage(CConfigApp& app);

    // What a left-button press on the address does.
    void OpenWebAddress();

protected:
    void BuildControls() override;
    void OnInitDialog() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Install();
    void InstallScanner();

    CConfigApp& app_;
    std::string defaultAdminPassword_;
    std::string address_;
};

} // namespace kvinstall
