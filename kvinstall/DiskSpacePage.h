#pragma once
// Spam storage: the fixed drives with their space, and the folder that becomes the quarantine
// root, created on request.
#include "ui/PropertyPage.h"

#include <string>

namespace kvinstall {

class CConfigApp;

class CDiskSpacePage : public ui::CPropertyPage {
public:
    static constexpr int DriveListId = 1009;
    static constexpr int FolderId = 1006;
    static constexpr int BrowseId = 1007;

    explicit CDiskSpacePage(CConfigApp& app);

    bool OnApply() override;
    bool OnWizardNext() override { return OnApply(); }

    void OnBrowse();
    void FillFolderFromSelectedDrive();

protected:
    void BuildControls() override;
    void DoDataExchange(bool save) override;
    void OnInitDialog() override;

private:
    bool StoreFolder(std::string folder);

    CConfigApp& app_;
    std::string folder_;
};

} // namespace kvinstall
