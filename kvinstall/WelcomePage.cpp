/*
 * Shows the wizard's first page with only Next enabled. FrontDelayMs after it opens, the wizard
 * window is made stay-on-top, given a minimize button, raised and activated.
 */
#include "WelcomePage.h"

#include "ui/Controls.h"
#include "ui/PropertySheet.h"

namespace kvinstall {

CWelcomePage::CWelcomePage() : CPropertyPage(107, "Welcome", QSize(294, 156)) {}

void CWelcomePage::BuildControls()
{
    ui::ControlBuilder build(this);
    build.Icon(ui::StaticId, QRect(7, 7, 21, 20));
    build.Static(ui::StaticId,
                 QStringLiteral("You are now installing Korvane Enterprise.  You are taking the first step towards "
                                "saving your organization money - and getting rid of all that junk email!"),
                 QRect(40, 10, 247, 28));
    build.Static(ui::StaticId,
                 QStringLiteral("You will need to provide some important information in order for Korvane "
                                "Enterprise to function properly."),
                 QRect(40, 46, 247, 20));
    build.Static(ui::StaticId, QStringLiteral("Click <Next> to continue."), QRect(40, 74, 247, 10));
}

void CWelcomePage::OnInitDialog()
{
    CPropertyPage::OnInitDialog();
    // Sheet() is checked before use, since the page may have no sheet.
    if (Sheet()) {
        Sheet()->setWindowIcon(ui::ProgramIcon());
        Sheet()->SetWizardButtons(ui::wizard::Next);
    }
    // A one-shot timer, because OnTimer kills it before acting, so the window work runs only after
    // the wizard has been shown.
    PageTimers().Set(FrontTimer, FrontDelayMs);
}

bool CWelcomePage::OnSetActive()
{
    // Set again each time the page becomes active, so coming back to it with Back leaves only Next
    // enabled.
    if (Sheet())
        Sheet()->SetWizardButtons(ui::wizard::Next);
    return CPropertyPage::OnSetActive();
}

void CWelcomePage::OnTimer(int id)
{
    // Killed first so that the window changes below happen only once.
    PageTimers().Kill(id);
    QWidget* wizard = window();
    // Changing a top-level window's flags hides it, so it is shown and focused again.
    wizard->setWindowFlags(wizard->windowFlags() | Qt::WindowStaysOnTopHint | Qt::WindowMinimizeButtonHint);
    wizard->show();
    wizard->raise();
    wizard->activateWindow();
}

} // namespace kvinstall
