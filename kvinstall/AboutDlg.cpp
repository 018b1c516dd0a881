/*
 * The About dialog. The constructors take the maker's web address and notice either directly or
 * from the deployment settings in the program folder. BuildControls lays out the icon, version,
 * notice, OK button and a blue link label, and installs the dialog as that label's event filter. A
 * left-button press on the label then reaches eventFilter, which calls OpenLink to open the
 * address through the current UI seam.
 */
#include "AboutDlg.h"

#include "ProgramFolder.h"
#include "domain/config/DeploymentSettings.h"
#include "ui/AnsiText.h"
#include "ui/Controls.h"
#include "ui/Seam.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>

namespace kvinstall {

CAboutDlg::CAboutDlg(std::string makerWebAddress, std::string makerNotice, QWidget* parent)
    : CDialog(100, "About Korvane Enterprise", QSize(254, 73), parent),
      address_(std::move(makerWebAddress)), notice_(std::move(makerNotice))
{
}

// Reads the settings, then delegates to the private constructor, which passes on just the two
// maker strings.
CAboutDlg::CAboutDlg(QWidget* parent) : CAboutDlg(korvane::ReadDeploymentSettings(ProgramFolderPath()), parent) {}

CAboutDlg::CAboutDlg(const korvane::DeploymentSettings& settings, QWidget* parent)
    : CAboutDlg(settings.makerWebAddress, settings.makerNotice, parent)
{
}

void CAboutDlg::BuildControls()
{
    ui::ControlBuilder build(this);
    build.Icon(ui::StaticId, QRect(11, 10, 21, 20));
    build.Static(ui::StaticId, QStringLiteral("Korvane Enterprise Version 1.0"), QRect(40, 10, 150, 9),
                 {.wordWrap = false});
    build.Static(ui::StaticId, ui::FromAnsi(notice_), QRect(40, 22, 150, 26));
    build.Button(ui::IdOk, QStringLiteral("OK"), QRect(197, 7, 50, 14), true);
    QLabel* link = build.Static(LinkId, ui::FromAnsi(address_), QRect(7, 54, 240, 12),
                                {.centred = true, .sunken = true, .notify = true, .wordWrap = false});
    QPalette palette = link->palette();
    palette.setColor(QPalette::WindowText, QColor(0, 0, 255));
    link->setPalette(palette);
    link->setCursor(Qt::PointingHandCursor);
    // Without this, presses on the label would never reach eventFilter.
    link->installEventFilter(this);
}

bool CAboutDlg::eventFilter(QObject* watched, QEvent* event)
{
    // Only a left-button press opens the link. Every event, that one included, is still passed on
    // to the base filter.
    if (event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
        OpenLink();
    return CDialog::eventFilter(watched, event);
}

void CAboutDlg::OpenLink()
{
    // With no address configured, clicking does nothing.
    if (address_.empty())
        return;
    // Only AccessDenied leads to the message box; other failures to open the address show nothing.
    if (ui::CurrentSeam().OpenAddress(address_) == platform::err::AccessDenied)
        // Run as root, the program starts no browser; the address is shown to be opened by hand.
        ui::ShowMessage(this, address_, "About Korvane Enterprise", ui::MessageIcon::Information);
}

} // namespace kvinstall
