#include "FinishPage.h"

#include "ConfigApp.h"
#include "InstallNames.h"
#include "ServiceRoutines.h"
#include "WebObjectRegistration.h"
#include "domain/scanner/ScannerStatus.h"
#include "domain/config/DeploymentSettings.h"
#include "domain/config/QuarantineSettings.h"
#include "registry/Registry.h"
#include "ui/AnsiText.h"
#include "ui/Controls.h"
#include "ui/PropertySheet.h"
#include "ui/Seam.h"
#include "ui/WaitCursor.h"
#include "webwire.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>

namespace kvinstall {

namespace {

void Colour(QLabel* label, const QColor& colour)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

} // namespace

CFinishPage::CFinishPage(CConfigApp& app)
    : CPropertyPage(131, "Link", QSize(279, 156)), app_(app),
      // The same setting that the web object applies while no administrator password is stored.
      defaultAdminPassword_(korvane::ReadDeploymentSettings(ProgramFolderPath()).defaultAdminPassword)
{
}

void CFinishPage::BuildControls()
{
    ui::ControlBuilder build(this);
    build.Static(ui::StaticId, QStringLiteral("You have finished installing Korvane Enterprise."), QRect(7, 7, 265, 10));
    build.Static(ui::StaticId, QStringLiteral("To view spam or see the administrator functions go to this URL."),
                 QRect(7, 24, 265, 10));
    QLabel* address = build.Static(AddressId, {}, QRect(7, 40, 265, 14),
                                   {.centred = true, .sunken = true, .notify = true, .wordWrap = false});
    Colour(address, QColor(0, 0, 255));
    address->setCursor(Qt::PointingHandCursor);
    address->installEventFilter(this);
    build.Static(NoteId,
                 QStringLiteral("NOTE: To logon as administrator uses this User Id and Password.  (Be sure to change "
                                "the password to something more secure.)"),
                 QRect(7, 66, 265, 20));
    build.Static(UserIdLabelId, QStringLiteral("User Id"), QRect(50, 96, 50, 9), {.wordWrap = false});
    build.Static(PasswordLabelId, QStringLiteral("Password"), QRect(50, 114, 50, 9), {.wordWrap = false});
    Colour(build.Static(UserIdId, QStringLiteral("admin"), QRect(110, 94, 110, 12),
                        {.centred = true, .sunken = true, .wordWrap = false}),
           QColor(255, 0, 0));
    Colour(build.Static(PasswordId, {}, QRect(110, 112, 110, 12), {.centred = true, .sunken = true, .wordWrap = false}),
           QColor(255, 0, 0));
}

void CFinishPage::OnInitDialog()
{
    CPropertyPage::OnInitDialog();
    if (app_.Installing) {
        Install();
    } else if (!app_.AdminPwd.empty() && app_.AdminPwd != defaultAdminPassword_) {
        for (int id : {PasswordLabelId, UserIdLabelId, PasswordId, UserIdId, NoteId})
            ui::FindControl<QWidget>(this, id)->hide();
    }
    address_ = WebAddress(app_.KorvaneServer);
    ui::SetControlText(this, AddressId, address_);
    ui::SetControlText(this, PasswordId, defaultAdminPassword_);
}

// Every step runs whatever became of the one before; each reports its own failure.
void CFinishPage::Install()
{
    // A new installation keeps quarantined messages 30 days; one over an earlier installation (its
    // quarantine folder set) leaves the choice as it was, where none means for ever.
    namespace reg = platform::registry;
    reg::Key key;
    std::string earlierMailPath;
    const bool earlier = reg::Key::Open(reg::RootKey::LocalMachine, ConfigKeyPath, reg::Access::Read, key) == platform::err::Success &&
                         key.QueryString("MailPath", 1024, earlierMailPath) == platform::err::Success;
    app_.SaveSettings();
    if (!earlier && reg::Key::Open(reg::RootKey::LocalMachine, ConfigKeyPath, reg::Access::ReadWrite, key) == platform::err::Success)
        korvane::config::WriteNewInstallationQuarantineDays(key);
    IISInit();
    CreateWebApp(WebApplicationName, WebApplicationFolder().c_str(), app_.WebSiteId);
    IISRelease();
    RegisterWebObject();
    CreateFilteringService(this);
    {
        ui::WaitCursor wait;
        StartNamedService(this, FilteringServiceName, true);
        InstallScanner();
    }
    if (Sheet())
        Sheet()->SetWizardButtons(ui::wizard::Back | ui::wizard::Finish);
}

// kvscan install sets the content scanner up (its account, folder and service; again changes
// nothing); then the scanner starts like the filtering service. A failed setup has said so already:
// its start is not reported again.
void CFinishPage::InstallScanner()
{
    const std::string folder = GetProgramFolder();
    const int code = ui::CurrentSeam().RunProgram(folder, "kvscan", {"install"});
    if (code != 0) {
        ui::ShowMessage(this,
                        "kvscan install ended with " + std::to_string(code) +
                            ": the content scanner is not set up. Run \"kvscan install\" as root to see why.",
                        "kvscan install failed", ui::MessageIcon::Error);
        return;
    }
    StartNamedService(this, korvane::scanner::ScannerServiceName, false, true);
}

bool CFinishPage::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
        OpenWebAddress();
    return CPropertyPage::eventFilter(watched, event);
}

void CFinishPage::OpenWebAddress()
{
    UpdateData(true);
    if (ui::CurrentSeam().OpenAddress(address_) == platform::err::AccessDenied)
        // Run as root, the program starts no browser; the address is shown to be opened by hand.
        ui::ShowMessage(this, address_, "Korvane Enterprise", ui::MessageIcon::Information);
}

} // namespace kvinstall
