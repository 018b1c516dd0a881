/*
 * Tests the Qt about dialog. It shows a maker notice and a link label with a web address. Pressing
 * the label asks the fixture's seam to open the address, and if that fails the address is shown as
 * a message instead. Built without arguments, the dialog takes both lines from korvane.ini, which
 * ReadDeploymentSettings reads in the program folder.
 */
#include "AboutDlg.h"
#include "KvinstallFixture.h"
#include "ProgramFolder.h"
#include "domain/config/DeploymentSettings.h"
#include "ui/Controls.h"

#include <QLabel>
#include <QMouseEvent>

#include <fstream>

namespace kvtest {
namespace {

using kvinstall::CAboutDlg;
using kvinstall::ui::FindControl;
using AboutDlgTest = KvinstallFixture;

// Sends a left mouse press at a point inside the link label straight to the label; if the label is
// missing, the ASSERT returns from this helper only.
void PressLink(CAboutDlg& dialog)
{
    QLabel* link = FindControl<QLabel>(&dialog, CAboutDlg::LinkId);
    ASSERT_NE(link, nullptr);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), link->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(link, &press);
}

TEST_F(AboutDlgTest, ShowsTheMakersLinesAndOpensTheAddress)
{
    CAboutDlg dialog("http://www.korvane.example/", "Made by Korvane.");
    dialog.Create();
    QLabel* link = FindControl<QLabel>(&dialog, CAboutDlg::LinkId);
    EXPECT_EQ(link->text(), QStringLiteral("http://www.korvane.example/"));
    // The link is drawn in pure blue with a pointing-hand cursor.
    EXPECT_EQ(link->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);
    bool noticeShown = false;
    // The notice label has no id, so every label is searched for the text.
    for (QLabel* label : dialog.findChildren<QLabel*>())
        noticeShown |= label->text() == QStringLiteral("Made by Korvane.");
    EXPECT_TRUE(noticeShown);
    PressLink(dialog);
    EXPECT_EQ(seam.openedAddresses, std::vector<std::string>{"http://www.korvane.example/"});
    // Opening succeeded, so no message is shown.
    EXPECT_TRUE(seam.messages.empty());
}

TEST_F(AboutDlgTest, AnAddressTheShellWillNotOpenIsShownInstead)
{
    seam.openAddressResult = platform::err::AccessDenied; // what the shell answers root
    CAboutDlg dialog("http://www.korvane.example/", "Made by Korvane.");
    dialog.Create();
    PressLink(dialog);
    ASSERT_EQ(seam.messages.size(), 1u);
    // The seam reported a failure, so the address appears in exactly one message instead.
    EXPECT_EQ(seam.messages[0].text, "http://www.korvane.example/");
}

TEST_F(AboutDlgTest, ReadsTheMakersLinesBesideTheProgram)
{
    // The dialog built without arguments must show the same notice and address that are read from
    // the program folder.
    const korvane::DeploymentSettings settings = korvane::ReadDeploymentSettings(kvinstall::ProgramFolderPath());
    ASSERT_FALSE(settings.makerNotice.empty()) << "korvane.ini is written beside the binaries by the build";
    CAboutDlg dialog;
    dialog.Create();
    bool noticeShown = false;
    for (QLabel* label : dialog.findChildren<QLabel*>())
        noticeShown |= label->text() == QString::fromStdString(settings.makerNotice);
    EXPECT_TRUE(noticeShown);
    EXPECT_EQ(FindControl<QLabel>(&dialog, CAboutDlg::LinkId)->text(),
              QString::fromStdString(settings.makerWebAddress));
}

TEST_F(AboutDlgTest, MakersLinesComeFromKorvaneIni)
{
    { std::ofstream(prefix.Path() / "korvane.ini") << "MakerWebAddress=http://maker.example/\nMakerNotice=Made here.\n"; }
    const korvane::DeploymentSettings settings = korvane::ReadDeploymentSettings(prefix.Path());
    EXPECT_EQ(settings.makerWebAddress, "http://maker.example/");
    EXPECT_EQ(settings.makerNotice, "Made here.");
}

} // namespace
} // namespace kvtest
