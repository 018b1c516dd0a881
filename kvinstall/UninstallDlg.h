#pragma once
// Uninstalling: undoes the installation in one pass, one second after the dialog opens so that
// its first text is seen: the filtering service stopped, the web object unregistered while the
// web server is stopped, the service deleted, the web application removed. Files and the
// quarantine stay.
#include "ui/Dialog.h"

#include <chrono>

namespace kvinstall {

class CConfigApp;

class CUninstallDlg : public ui::CDialog {
public:
    static constexpr int ProgressId = 1017;
    static constexpr int StepsTimer = 1;
    static constexpr int StepsDelayMs = 1000;
    // How long the web server is given to stop before it is started again.
    static constexpr std::chrono::seconds WebServerStopLimit{15};

    explicit CUninstallDlg(CConfigApp& app, QWidget* parent = nullptr);

protected:
    void BuildControls() override;
    void OnInitDialog() override;
    void OnTimer(int id) override;

private:
    void RunSteps();
    void SetProgress(const char* text);

    CConfigApp& app_;
};

} // namespace kvinstall
