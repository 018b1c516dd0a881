#pragma once
// The wizard's first page. A second after it shows, it brings the wizard to the front and keeps
// it there, so the wizard is not lost behind the window that started it.
#include "ui/PropertyPage.h"

namespace kvinstall {

class CWelcomePage : public ui::CPropertyPage {
public:
    static constexpr int FrontTimer = 1;
    static constexpr int FrontDelayMs = 1000;

    CWelcomePage();
    bool OnSetActive() override;

protected:
    void BuildControls() override;
    void OnInitDialog() override;
    void OnTimer(int id) override;
};

} // namespace kvinstall
