#pragma once
// Domains: the mail domains the organisation hosts, kept sorted without case. Applying an empty
// list is refused.
#include "ui/PropertyPage.h"

namespace kvinstall {

class CConfigApp;

class CDomainsPage : public ui::CPropertyPage {
public:
    static constexpr int ListId = 1009;
    static constexpr int AddId = 1022;
    static constexpr int EditId = 1023;
    static constexpr int DeleteId = 1024;

    explicit CDomainsPage(CConfigApp& app);

    bool OnApply() override;
    bool OnWizardNext() override { return OnApply(); }

    void OnAdd();
    void OnEdit();
    void OnDelete();

protected:
    void BuildControls() override;
    void OnInitDialog() override;

private:
    CConfigApp& app_;
};

} // namespace kvinstall
