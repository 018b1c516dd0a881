#include "UninstallDlg.h"

#include "ConfigApp.h"
#include "InstallNames.h"
#include "ServiceRoutines.h"
#include "WebObjectRegistration.h"
#include "ui/Controls.h"
#include "webwire.h"

#include <QLabel>
#include <QPushButton>

namespace kvinstall {

CUninstallDlg::CUninstallDlg(CConfigApp& app, QWidget* parent)
    : CDialog(132, "Uninstalling", QSize(186, 76), parent), app_(app)
{
}

void CUninstallDlg::BuildControls()
{
    ui::ControlBuilder build(this);
    build.Static(ProgressId, {}, QRect(7, 7, 172, 42), {.sunken = true});
    QPushButton* close = build.Button(ui::IdCancel, QStringLiteral("Close"), QRect(68, 55, 50, 14), true);
    close->setEnabled(false);
}

void CUninstallDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    SetProgress("Stopping Korvane Enterprise");
    DialogTimers().Set(StepsTimer, StepsDelayMs);
}

void CUninstallDlg::OnTimer(int)
{
    DialogTimers().Kill(StepsTimer);
    RunSteps();
}

void CUninstallDlg::SetProgress(const char* text)
{
    auto* progress = ui::FindControl<QLabel>(this, ProgressId);
    progress->setText(QString::fromLatin1(text));
    progress->repaint(); // the steps hold the event loop; the text is shown before they go on
}

// Each step runs whatever became of the one before; each reports its own failure.
void CUninstallDlg::RunSteps()
{
    StopNamedService(this, FilteringServiceName, true);
    for (const char* name : WebServiceNames)
        StopNamedService(this, name, false);
    SetProgress("Unregistering Korvane Enterprise");
    UnregisterWebObject();
    // A start while the web server is still stopping would fail, so its stop is given its time.
    for (const char* name : WebServiceNames)
        WaitForServiceStopped(name, WebServerStopLimit);
    for (const char* name : WebServiceNames)
        StartNamedService(this, name, false);
    DeleteFilteringService(this);
    IISInit();
    DeleteWebApp(WebApplicationName, app_.WebSiteId);
    IISRelease();
    SetProgress("Uninstall complete.");
    ui::FindControl<QPushButton>(this, ui::IdCancel)->setEnabled(true);
    OnOK();
}

} // namespace kvinstall
