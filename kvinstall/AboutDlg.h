#pragma once
// The about box: version, the maker's notice and a link to the maker's web site, both from
// korvane.ini.
#include "ui/Dialog.h"

#include <string>

namespace korvane {
struct DeploymentSettings;
}

namespace kvinstall {

class CAboutDlg : public ui::CDialog {
public:
    static constexpr int LinkId = 1026;

    // The maker's lines as korvane.ini in the program folder gives them.
    explicit CAboutDlg(QWidget* parent = nullptr);
    CAboutDlg(std::string makerWebAddress, std::string makerNotice, QWidget* parent = nullptr);

    // What a left-button press on the link does.
    void OpenLink();

protected:
    void BuildControls() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    CAboutDlg(const korvane::DeploymentSettings& settings, QWidget* parent);

    std::string address_;
    std::string notice_;
};

} // namespace kvinstall
