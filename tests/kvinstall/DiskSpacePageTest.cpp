/*
 * Drives the disk space page through its widgets: the drive list, the folder edit, the browse
 * button and OnApply. Each test builds the page with EnsureCreated and acts through TypeInto,
 * Click or key events. It then reads back the control text, the scripted seam's messages and
 * browse starts, and the MailPath value stored under the configuration key. The parameterised
 * cases feed a typed folder and scripted answers into OnApply and compare what was asked, whether
 * the page applied and what was stored.
 */
#include "DiskSpacePage.h"
#include "KvinstallFixture.h"
#include "WidgetDriver.h"
#include "files/Folders.h"
#include "files/PathTranslation.h"
#include "domain/base/SystemErrorText.h"
#include "ui/Controls.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTreeWidget>

#include <fstream>

namespace kvtest {
namespace {

using kvinstall::CDiskSpacePage;
using kvinstall::ui::ControlText;
using kvinstall::ui::MessageButtons;
using kvinstall::ui::MessageIcon;
using kvinstall::ui::MessageResult;

class DiskSpacePageTest : public KvinstallFixture {
protected:
    // The page's drive list is the tree control with id 1009, looked up among the page's children.
    QTreeWidget* Drives() { return kvinstall::ui::FindControl<QTreeWidget>(&page, 1009); }
    // Raw stored bytes of MailPath; a stored string carries its terminating zero, which is why the
    // cases compare against the path plus '\0' and expect an empty result when nothing was stored.
    std::string StoredMailPath() { return StoredBytes(kvinstall::ConfigKeyPath, "MailPath"); }

    // Built with the fixture's app, so the page reads and writes app.MailPath; its widgets only
    // exist once a test calls EnsureCreated.
    CDiskSpacePage page{app};
};

TEST_F(DiskSpacePageTest, ListsTheFixedDrivesWithTheirSpace)
{
    page.EnsureCreated();
    QTreeWidget* list = Drives();
    ASSERT_GE(list->topLevelItemCount(), 2); // c: and z: of the prefix
    EXPECT_EQ(list->topLevelItem(0)->text(0), QStringLiteral("C:\\"));
    EXPECT_EQ(list->topLevelItem(list->topLevelItemCount() - 1)->text(0), QStringLiteral("Z:\\"));
    // Column 3's text ends in the unit Bytes.
    EXPECT_TRUE(list->topLevelItem(0)->text(3).endsWith(QStringLiteral("Bytes")));
    EXPECT_EQ(list->headerItem()->text(2), QStringLiteral("Free Space"));
    // Every header caption fits: each of the four columns is at least as wide as its header text
    // in the list's own font.
    for (int column = 0; column < 4; ++column)
        EXPECT_GE(list->columnWidth(column), list->fontMetrics().horizontalAdvance(list->headerItem()->text(column)));
}

TEST_F(DiskSpacePageTest, FirstRunProposesSpamOnTheFirstDrive)
{
    page.EnsureCreated();
    // With no MailPath set, the page proposes the folder Spam at the root of the first listed
    // drive.
    EXPECT_EQ(ControlText(&page, 1006), "C:\\Spam");
    // The first drive is the current row too, so one arrow key moves on to the next drive.
    QTreeWidget* list = Drives();
    ASSERT_GE(list->topLevelItemCount(), 2);
    // A real key press sent through the event system, so the list's own current-row handling moves
    // the selection and the page answers that change.
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QApplication::sendEvent(list, &down);
    // Drive texts already end in a backslash, so appending Spam gives, for a second drive D:\, the
    // folder D:\Spam.
    EXPECT_EQ(ControlText(&page, 1006), list->topLevelItem(1)->text(0).toStdString() + "Spam");
}

TEST_F(DiskSpacePageTest, StoredFolderIsShownAndAnotherDriveReplacesIt)
{
    // A stored folder wins over the proposal and is shown as stored, trailing backslash included.
    app.MailPath = "Z:\\tmp\\Quarantine\\";
    page.EnsureCreated();
    EXPECT_EQ(ControlText(&page, 1006), "Z:\\tmp\\Quarantine\\");
    // Typing first shows that a later drive selection overwrites whatever the edit holds, typed
    // text included.
    TypeInto(&page, 1006, "C:\\typed");
    QTreeWidget* list = Drives();
    // Here the selection is changed directly rather than by a key, and the page still answers with
    // that drive's Spam folder.
    list->clearSelection();
    list->topLevelItem(list->topLevelItemCount() - 1)->setSelected(true);
    EXPECT_EQ(ControlText(&page, 1006), "Z:\\Spam");
}

TEST_F(DiskSpacePageTest, BrowseStartsAtTheFolderLastShown)
{
    app.MailPath = "C:\\Shown\\";
    page.EnsureCreated();
    TypeInto(&page, 1006, "C:\\Typed");
    // One scripted browse answer; the second Click finds none left, which the test treats as a
    // cancelled browse.
    seam.browseAnswers = {"C:\\Browsed"};
    Click(&page, 1007);
    EXPECT_EQ(seam.browseStarts, std::vector<std::string>{"C:\\Shown\\"});
    EXPECT_EQ(ControlText(&page, 1006), "C:\\Browsed");
    Click(&page, 1007); // cancelled: the folder stays
    // A folder set by browsing counts as shown, so it becomes the next start.
    EXPECT_EQ(seam.browseStarts.back(), "C:\\Browsed");
    EXPECT_EQ(ControlText(&page, 1006), "C:\\Browsed");
}

// One OnApply scenario: the folder made beforehand, the typed text, the scripted answers, the
// error-icon texts expected, whether OnApply succeeds and the MailPath expected in the key.
struct FolderCase {
    const char* what;
    const char* existing; // made before applying, or null
    const char* typed;
    std::vector<MessageResult> answers;
    std::vector<std::string> messages;
    bool applied;
    const char* stored; // MailPath afterwards, or null for nothing stored
};

// Names the case in test output (gtest would otherwise print its bytes).
[[maybe_unused]] void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.what; }

class DiskSpaceApplyTest : public DiskSpacePageTest, public testing::WithParamInterface<FolderCase> {};

TEST_P(DiskSpaceApplyTest, ChecksOrCreatesTheFolder)
{
    const FolderCase& c = GetParam();
    if (c.existing) {
        // C:\Mail is made before the case's own folder, which lies under it; either failing stops
        // the case.
        ASSERT_EQ(platform::files::CreateFolder("C:\\Mail"), platform::err::Success);
        ASSERT_EQ(platform::files::CreateFolder(c.existing), platform::err::Success);
    }
    page.EnsureCreated();
    TypeInto(&page, 1006, c.typed);
    // The answers are given out in order to the message boxes OnApply raises; an empty list means
    // no question is expected.
    seam.answers.assign(c.answers.begin(), c.answers.end());
    EXPECT_EQ(page.OnApply(), c.applied);
    // The create question is among the compared texts, so OnApply asks it with the product caption
    // and the error icon.
    EXPECT_EQ(seam.TextsWith("Korvane Enterprise", MessageIcon::Error), c.messages);
    if (c.stored) {
        EXPECT_EQ(StoredMailPath(), std::string(c.stored) + '\0');
        EXPECT_TRUE(platform::files::FolderExists(c.stored));
    } else {
        EXPECT_EQ(StoredMailPath(), "");
    }
}

// The question names the folder without its trailing backslash, as the created-on-Yes case shows
// for C:\Spam2\.
const std::string CreateSpam = "'C:\\Mail\\Spam' is not a valid folder.  Would you like to create it?";
const std::string CreateNested = "'C:\\A\\B' is not a valid folder.  Would you like to create it?";

INSTANTIATE_TEST_SUITE_P(
    Cases, DiskSpaceApplyTest,
    testing::Values(
        FolderCase{"existing", "C:\\Mail\\Spam", "C:\\Mail\\Spam", {}, {}, true, "C:\\Mail\\Spam\\"},
        FolderCase{"existing, backslash", "C:\\Mail\\Spam", "C:\\Mail\\Spam\\", {}, {}, true, "C:\\Mail\\Spam\\"},
        FolderCase{"existing, other case", "C:\\Mail\\Spam", "c:\\mail\\spam", {}, {}, true, "c:\\mail\\spam\\"},
        FolderCase{"created on Yes", nullptr, "C:\\Spam2\\", {MessageResult::Yes},
                   {"'C:\\Spam2' is not a valid folder.  Would you like to create it?"}, true, "C:\\Spam2\\"},
        FolderCase{"declined", nullptr, "C:\\Mail\\Spam", {MessageResult::No}, {CreateSpam}, false, nullptr},
        FolderCase{"cancelled", nullptr, "C:\\Mail\\Spam", {MessageResult::Cancel}, {CreateSpam}, false, nullptr},
        FolderCase{"parent missing", nullptr, "C:\\A\\B", {MessageResult::Yes},
                   {CreateNested, korvane::SystemErrorText(3)}, false, nullptr}),
    [](const testing::TestParamInfo<FolderCase>& param) { return "Case" + std::to_string(param.index); });

TEST_F(DiskSpacePageTest, AFileOfThatNameIsNoFolder)
{
    ASSERT_EQ(platform::files::CreateFolder("C:\\Mail"), platform::err::Success);
    // The prefix's host path for C:\Mail\Spam, so a plain file can be written at that spot with
    // std::ofstream.
    std::string linux;
    ASSERT_EQ(platform::files::ToLinuxPath("C:\\Mail\\Spam", linux), platform::err::Success);
    { std::ofstream(linux) << "a file"; }
    page.EnsureCreated();
    TypeInto(&page, 1006, "C:\\Mail\\Spam");
    seam.answers = {MessageResult::Yes};
    // A file of that name does not count as an existing folder, so the page asks to create it, and
    // the failed creation after Yes shows the system error text for 183 as a second message.
    EXPECT_FALSE(page.OnApply());
    ASSERT_EQ(seam.messages.size(), 2u);
    EXPECT_EQ(seam.messages[0].buttons, MessageButtons::YesNoCancel);
    EXPECT_EQ(seam.messages[1].text, korvane::SystemErrorText(183));
    EXPECT_EQ(StoredMailPath(), "");
}

TEST_F(DiskSpacePageTest, FolderEditKeepsRoomForTheBackslash)
{
    page.EnsureCreated();
    const QString base = QStringLiteral("C:\\") + QString(251, QLatin1Char('f'));
    TypeInto(&page, 1006, base + QStringLiteral("g")); // 255 bytes without a backslash: refused
    // A text over the limit is refused whole rather than cut, so the edit stays empty.
    EXPECT_EQ(ControlText(&page, 1006), "");
    TypeInto(&page, 1006, base); // 254 bytes
    EXPECT_EQ(ControlText(&page, 1006).size(), 254u);
    TypeInto(&page, 1006, base + QStringLiteral("\\")); // 255 with the backslash
    EXPECT_EQ(ControlText(&page, 1006).size(), 255u);
}

} // namespace
} // namespace kvtest
