// Every page and dialog: each control's text fits its rectangle in the dialog font, and a
// screenshot of it is kept in the build tree (screenshots/) to be looked at.
#include "AboutDlg.h"
#include "DescPage.h"
#include "DiskSpacePage.h"
#include "DomainDlg.h"
#include "DomainsPage.h"
#include "KvinstallFixture.h"
#include "MailServerPage.h"
#include "Sheets.h"
#include "WelcomePage.h"
#include "UninstallDlg.h"
#include "ui/Controls.h"
#include "ui/PropertySheet.h"
#include "webwire/WebSites.h"

#include <QAbstractButton>
#include <QDir>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOption>

#include <functional>
#include <memory>

namespace kvtest {
namespace {

// Why a control's text does not fit, or empty when it does.
std::string Misfit(QWidget* control)
{
    // Labels are measured inside their contents rectangle, using their own wrap and alignment
    // flags. Buttons need their text width plus 8 and the font height plus 2; for example, text 60
    // wide needs a button at least 68 wide. Line edits only need the font height plus 2 in height.
    const QFontMetrics metrics(control->font());
    const QString name = control->objectName().isEmpty() ? QStringLiteral("static") : control->objectName();
    if (auto* label = qobject_cast<QLabel*>(control)) {
        if (label->text().isEmpty())
            return {};
        const QRect inside = label->contentsRect();
        const int flags = (label->wordWrap() ? Qt::TextWordWrap : 0) | static_cast<int>(label->alignment());
        // The 10000 height lets wrapped text grow downward freely, so the measured height is what
        // the text really needs.
        const QRect needed = metrics.boundingRect(QRect(inside.topLeft(), QSize(inside.width(), 10000)), flags,
                                                  label->text());
        if (needed.width() > inside.width() || needed.height() > inside.height())
            return name.toStdString() + " \"" + label->text().left(40).toStdString() + "\" needs " +
                   std::to_string(needed.width()) + "x" + std::to_string(needed.height()) + ", has " +
                   std::to_string(inside.width()) + "x" + std::to_string(inside.height());
    } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        QString text = button->text();
        // An ampersand only marks the mnemonic and takes no space, so it is removed before
        // measuring.
        text.remove(QLatin1Char('&'));
        const int needed = metrics.horizontalAdvance(text) + 8;
        if (needed > button->width() || metrics.height() + 2 > button->height())
            return name.toStdString() + " \"" + text.toStdString() + "\" needs " + std::to_string(needed) +
                   " wide, has " + std::to_string(button->width());
    } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        if (metrics.height() + 2 > edit->height())
            return name.toStdString() + " edit is " + std::to_string(edit->height()) + " high";
    }
    return {};
}

void CheckFitsAndShoot(QWidget* window, const std::string& file)
{
    for (QWidget* control : window->findChildren<QWidget*>()) {
        // A control is skipped only when it would stay hidden even with the window shown.
        if (control->isHidden() && !control->isVisibleTo(window))
            continue;
        const std::string problem = Misfit(control);
        EXPECT_TRUE(problem.empty()) << file << ": " << problem;
        // Controls stay inside their window.
        const QRect inWindow(control->mapTo(window, QPoint(0, 0)), control->size());
        EXPECT_TRUE(window->rect().contains(inWindow))
            << file << ": " << control->objectName().toStdString() << " outside its window";
    }
    // The build tree by default; KVINSTALL_SCREENSHOTS for a run that may not write there.
    const QString folder = qEnvironmentVariableIsSet("KVINSTALL_SCREENSHOTS")
                               ? qEnvironmentVariable("KVINSTALL_SCREENSHOTS")
                               : QStringLiteral(KVINSTALL_SCREENSHOT_DIR);
    // mkpath creates the folder and any missing parents, and it succeeds when they already exist.
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + QString::fromStdString(file);
    // grab renders the window into a pixmap, and save picks the image format from the file's
    // suffix.
    EXPECT_TRUE(window->grab().save(path)) << "cannot write " << path.toStdString();
}

class LayoutTest : public KvinstallFixture {
protected:
    // Fills every setting and adds two sites, so each page is shot with realistic values in it.
    void SetUp() override
    {
        KvinstallFixture::SetUp();
        // Both server names resolve through the scripted seam, so the name pages show addresses.
        seam.hosts = {{"gate.example.com", "192.168.100.200"}, {"mail.example.com", "192.168.100.201"}};
        app.KorvaneServer = "gate.example.com";
        app.MailServerName = "mail.example.com";
        app.UserName = "relay";
        app.Password = "secret";
        app.Domains = {"example.com", "example.org", "korvane.example.net"};
        AddSite("Default Web Site", "C:\\inetpub\\wwwroot", ":80:");
        // The second site is bound to the gateway's address and host name.
        AddSite("Korvane Gateway", "C:\\inetpub\\gateway", "192.168.100.200:80:gate.example.com");
    }

    // A wizard shown on page `index`.
    void ShootWizardPage(int index, const std::string& file)
    {
        auto wizard = kvinstall::MakeInstallWizard(app);
        wizard->Start();
        // Start comes first, so pages can only be selected on a started wizard.
        wizard->SetActivePage(index);
        // Runs pending layout and paint events so the sizes are final before measuring.
        QCoreApplication::processEvents();
        CheckFitsAndShoot(wizard.get(), file);
    }
};

// The install wizard's pages are addressed by index 0 through 6, in this order.
TEST_F(LayoutTest, WelcomePage) { ShootWizardPage(0, "welcome.png"); }
TEST_F(LayoutTest, DescriptionPage) { ShootWizardPage(1, "description.png"); }
TEST_F(LayoutTest, ServerNamesPage) { ShootWizardPage(2, "server-names.png"); }
TEST_F(LayoutTest, SpamStoragePage) { ShootWizardPage(3, "spam-storage.png"); }
TEST_F(LayoutTest, WebSitePage) { ShootWizardPage(4, "web-site.png"); }
TEST_F(LayoutTest, DomainsPage) { ShootWizardPage(5, "domains.png"); }
// Not installing, so that showing it performs nothing; the page looks the same.
TEST_F(LayoutTest, LinkPage) { ShootWizardPage(6, "link.png"); }

TEST_F(LayoutTest, AdministratorSheet)
{
    auto sheet = kvinstall::MakeAdministratorSheet(app);
    sheet->Start(); // the status page reports once that there is no service yet
    CheckFitsAndShoot(sheet.get(), "administrator-status.png");
    // The administrator sheet has five pages, indexes 0 through 4, checked one after another on
    // the same sheet.
    sheet->SetActivePage(1);
    CheckFitsAndShoot(sheet.get(), "administrator-server-names.png");
    sheet->SetActivePage(2);
    CheckFitsAndShoot(sheet.get(), "administrator-spam-storage.png");
    sheet->SetActivePage(3);
    CheckFitsAndShoot(sheet.get(), "administrator-domains.png");
    sheet->SetActivePage(4);
    CheckFitsAndShoot(sheet.get(), "administrator-link.png");
}

TEST_F(LayoutTest, DomainDialog)
{
    kvinstall::CDomainDlg dialog;
    // Set before Create, so the edit is filled when it is measured.
    dialog.DomainName = "example.com";
    dialog.Create();
    CheckFitsAndShoot(&dialog, "domain-name.png");
}

TEST_F(LayoutTest, UninstallDialog)
{
    kvinstall::CUninstallDlg dialog(app);
    dialog.Create(); // its steps wait for the timer, which the test never lets fire
    CheckFitsAndShoot(&dialog, "uninstall.png");
}

TEST_F(LayoutTest, AboutBox)
{
    kvinstall::CAboutDlg dialog("http://www.korvane.example/", "Copyright (C) Korvane. All rights reserved.");
    dialog.Create();
    CheckFitsAndShoot(&dialog, "about.png");
}

} // namespace
} // namespace kvtest
