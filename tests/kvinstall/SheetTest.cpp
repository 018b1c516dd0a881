/*
 * Drives the install wizard and the administrator sheet as a user would, through button ids and
 * control ids, and checks their titles, button states, messages and what ends up in the
 * configuration key. The scripted seam from the fixture answers the message boxes, browses and
 * host lookups the pages make. Posted requests and timers only take effect after Settle handles
 * pending events, or after a timer is fired by hand. Modal runs go through AnswerModal, whose
 * second function drives the dialog once it is up.
 */
#include "KvinstallFixture.h"
#include "ProgramStart.h"
#include "Sheets.h"
#include "WelcomePage.h"
#include "WidgetDriver.h"
#include "domain/config/Scramble.h"
#include "ui/Controls.h"
#include "ui/PropertyPage.h"
#include "ui/PropertySheet.h"
#include "text/ComputerName.h"
#include "services/ServiceManager.h"
#include "webwire/WebSites.h"

#include <QCoreApplication>
#include <QPushButton>
#include <QTabWidget>

namespace kvtest {
namespace {

namespace ui = kvinstall::ui;
using ui::FindControl;
using ui::MessageResult;

class SheetTest : public KvinstallFixture {
protected:
    void SetUp() override
    {
        KvinstallFixture::SetUp();
        // Only these three names resolve, this machine's own name included. Any other name, such
        // as "nowhere.invalid", looks up to an empty answer.
        seam.hosts = {{"gate.example.com", "10.0.0.5"}, {"mail.example.com", "10.0.0.9"},
                      {platform::HostName(), "10.0.0.1"}};
    }

    static std::string Title(QWidget* sheet) { return sheet->windowTitle().toStdString(); }
    static bool Enabled(QWidget* sheet, int id) { return FindControl<QPushButton>(sheet, id)->isEnabled(); }
    static bool Visible(QWidget* sheet, int id) { return !FindControl<QPushButton>(sheet, id)->isHidden(); }
    // Handles pending posted events, such as the request that sets the wizard's buttons.
    static void Settle() { QCoreApplication::processEvents(); }
};

TEST_F(SheetTest, PagesInOrderWithTheirCaptions)
{
    auto wizard = kvinstall::MakeInstallWizard(app);
    std::vector<std::string> captions;
    for (int i = 0; i < wizard->PageCount(); ++i)
        captions.push_back(wizard->Page(i)->Caption());
    EXPECT_EQ(captions, (std::vector<std::string>{"Welcome", "Korvane Enterprise", "Server Names", "Spam Storage",
                                                  "Web Site", "Domains", "Link"}));
    auto sheet = kvinstall::MakeAdministratorSheet(app);
    sheet->Start();
    EXPECT_EQ(Title(sheet.get()), "Korvane Enterprise Administrator");
    captions.clear();
    for (int i = 0; i < sheet->PageCount(); ++i)
        captions.push_back(sheet->Page(i)->Caption());
    EXPECT_EQ(captions, (std::vector<std::string>{"Status", "Server Names", "Spam Storage", "Domains", "Link"}));
    // Pages are created when first shown, and only then.
    EXPECT_TRUE(sheet->Page(0)->IsCreated());
    // Only the first page was shown by Start, so pages 2 and 4 have not been created yet.
    EXPECT_FALSE(sheet->Page(2)->IsCreated());
    EXPECT_FALSE(sheet->Page(4)->IsCreated());
}

TEST_F(SheetTest, InstallWizardDrivenToTheEndLeavesTheKeyAsEntered)
{
    const std::uint32_t site = AddSite("Default Web Site", "C:\\inetpub\\wwwroot", ":80:");
    // Marks the run as an installation before the wizard is made.
    app.Installing = true;
    auto wizard = kvinstall::MakeInstallWizard(app);
    QWidget* w = wizard.get();
    wizard->Start();
    // The button states come from a posted request, so they are only right after events are
    // handled.
    Settle();
    EXPECT_EQ(Title(w), "Welcome");
    EXPECT_FALSE(Enabled(w, ui::IdBack));
    EXPECT_TRUE(Enabled(w, ui::IdNext));

    Click(w, ui::IdNext);
    Settle();
    EXPECT_EQ(Title(w), "Korvane Enterprise");
    EXPECT_TRUE(Enabled(w, ui::IdBack));

    Click(w, ui::IdNext);
    EXPECT_EQ(Title(w), "Server Names");
    QWidget* names = wizard->ActivePage();
    // Control 1000 holds the name stored as KorvaneServer, 1001 the mail server, 1003 the user
    // name and 1004 the password, as the stored values at the end show.
    TypeInto(names, 1000, QStringLiteral("gate.example.com"));
    TypeInto(names, 1001, QStringLiteral("nowhere.invalid"));
    TypeInto(names, 1003, QStringLiteral("relay"));
    // The "é" is stored as the single byte 0xE9, as the expected Password bytes below show.
    TypeInto(names, 1004, QStringLiteral("s\u00E9cret"));
    Click(w, ui::IdNext); // refused: the mail server does not resolve
    EXPECT_EQ(Title(w), "Server Names");
    // The refusal shows exactly one message and leaves the wizard on the same page.
    ASSERT_EQ(seam.messages.size(), 1u);
    EXPECT_EQ(seam.messages[0].text.rfind("The name of your mail server is invalid.", 0), 0u);
    TypeInto(names, 1001, QStringLiteral("mail.example.com"));
    Click(w, ui::IdNext);
    EXPECT_EQ(Title(w), "Spam Storage");

    // The Spam Storage page asks one yes/no question, and Yes lets it go on.
    seam.answers = {MessageResult::Yes}; // create C:\Spam
    Click(w, ui::IdNext);
    EXPECT_EQ(Title(w), "Web Site");
    Click(w, ui::IdNext);
    EXPECT_EQ(Title(w), "Domains");

    seam.messages.clear();
    Click(w, ui::IdNext); // refused: no domains
    EXPECT_EQ(Title(w), "Domains");
    ASSERT_EQ(seam.messages.size(), 1u);
    EXPECT_EQ(seam.messages[0].text, "You have not listed any domains yet.");
    // Control 1022 opens a modal dialog in which 1025 takes the domain and OK adds it.
    AnswerModal([&] { Click(wizard->ActivePage(), 1022); },
                [](QWidget* dialog) {
                    TypeInto(dialog, 1025, QStringLiteral("example.com"));
                    Click(dialog, ui::IdOk);
                });
    // The installation runs on the Link page; a refusing manager keeps the service out of it.
    seam.messages.clear();
    // The fault is set only around the click that moves to Link, where the installation runs, so
    // later checks open the manager normally.
    platform::services::SetManagerOpenFault(platform::err::AccessDenied);
    Click(w, ui::IdNext);
    platform::services::SetManagerOpenFault(platform::err::Success);
    EXPECT_EQ(Title(w), "Link");
    // Open SCM failed: the filtering service's create and start, and the scanner's start.
    EXPECT_EQ(seam.messages.size(), 3u);
    Settle();
    EXPECT_TRUE(Visible(w, ui::IdFinish));
    EXPECT_FALSE(Visible(w, ui::IdNext));
    Click(w, ui::IdFinish);
    EXPECT_EQ(wizard->result(), ui::IdOk);

    // Strings are stored with their terminating NUL: "gate.example.com" is 16 characters plus NUL,
    // so 17 bytes.
    EXPECT_EQ(StoredBytes(kvinstall::ConfigKeyPath, "KorvaneServer"), std::string("gate.example.com", 17));
    EXPECT_EQ(StoredBytes(kvinstall::ConfigKeyPath, "MailServerName"), std::string("mail.example.com", 17));
    // "C:\Spam\" is 8 characters plus NUL, so 9 bytes. The folder comes with a trailing backslash.
    EXPECT_EQ(StoredBytes(kvinstall::ConfigKeyPath, "MailPath"), std::string("C:\\Spam\\", 9));
    EXPECT_EQ(StoredBytes(kvinstall::ConfigKeyPath, "UserName"), std::string("relay", 6));
    EXPECT_EQ(StoredBytes(kvinstall::ConfigKeyPath, "Password"), korvane::ScrambleWhole("s\xE9" "cret") + '\0');
    EXPECT_EQ(StoredDomains(), std::vector<std::string>{"example.com"});
    // An empty result here, unlike the single NUL an empty stored string gives in
    // CancellingWithoutAKeyCreatesIt.
    EXPECT_EQ(StoredBytes(kvinstall::ConfigKeyPath, "AdminPwd"), "");
    std::uint32_t stored = 0;
    EXPECT_EQ(ConfigKey().QueryDword("WebSiteId", stored), platform::err::Success);
    EXPECT_EQ(stored, site);
}

TEST_F(SheetTest, BackReturnsWithoutApplying)
{
    auto wizard = kvinstall::MakeInstallWizard(app);
    wizard->Start();
    // Next and Back are called directly, without Settle, so no posted request is handled in
    // between.
    wizard->Next();
    wizard->Next();
    EXPECT_EQ(wizard->ActiveIndex(), 2);
    wizard->Back();
    EXPECT_EQ(wizard->ActiveIndex(), 1);
    EXPECT_TRUE(seam.messages.empty());
    // Going back applied nothing, so the first page's value was never written.
    EXPECT_EQ(StoredBytes(kvinstall::ConfigKeyPath, "KorvaneServer"), "");
}

TEST_F(SheetTest, WizardButtonsAreSetByAPostedRequest)
{
    auto wizard = kvinstall::MakeInstallWizard(app);
    wizard->Start();
    // Straight after Start the buttons still hold the values they had before the posted request.
    EXPECT_EQ(wizard->WizardButtons(), ui::wizard::Back | ui::wizard::Next); // not yet handled
    Settle();
    EXPECT_EQ(wizard->WizardButtons(), ui::wizard::Next);
}

TEST_F(SheetTest, WelcomeTimerBringsTheWizardToTheFrontOnce)
{
    auto wizard = kvinstall::MakeInstallWizard(app);
    wizard->Start();
    wizard->show();
    ui::Timers& timers = wizard->Page(0)->PageTimers();
    ASSERT_TRUE(timers.IsRunning(kvinstall::CWelcomePage::FrontTimer));
    // FireNow returns whether the timer was running and fired it.
    ASSERT_TRUE(timers.FireNow(kvinstall::CWelcomePage::FrontTimer));
    EXPECT_TRUE(wizard->isVisible()); // a change of window flags hides it; it is shown again
    EXPECT_TRUE(wizard->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(wizard->windowFlags() & Qt::WindowMinimizeButtonHint);
    // The timer stopped itself after one firing, so the wizard is brought to the front just once.
    EXPECT_FALSE(timers.IsRunning(kvinstall::CWelcomePage::FrontTimer));
    wizard->hide();
}

TEST_F(SheetTest, TheRunningWizardOutlivesItsWelcomeTimer)
{
    bool visibleAfterTimer = false;
    // RunMode runs the wizard modally, and the second function drives it while the modal run is
    // still going.
    AnswerModal([&] { kvinstall::RunMode(app, kvinstall::StartMode::InstallWizard); },
                [&](QWidget* sheet) {
                    auto* wizard = static_cast<ui::CPropertySheet*>(sheet);
                    ASSERT_TRUE(wizard->Page(0)->PageTimers().FireNow(kvinstall::CWelcomePage::FrontTimer));
                    Settle();
                    visibleAfterTimer = wizard->isVisible();
                    Click(sheet, ui::IdNext);
                    Settle();
                    EXPECT_EQ(sheet->windowTitle(), QStringLiteral("Korvane Enterprise"));
                    Click(sheet, ui::IdCancel);
                });
    EXPECT_TRUE(visibleAfterTimer);
}

TEST_F(SheetTest, ATabFirstSelectedOnScreenShowsItsControls)
{
    auto sheet = kvinstall::MakeAdministratorSheet(app);
    sheet->Start();
    sheet->show();
    auto* tabs = sheet->findChild<QTabWidget*>();
    ASSERT_NE(tabs, nullptr);
    // Changing the current tab creates the page, just as SetActivePage does.
    tabs->setCurrentIndex(3); // as a click on the tab does
    EXPECT_TRUE(sheet->Page(3)->IsCreated());
    for (int id : {1009, 1022, 1023, 1024})
        EXPECT_TRUE(FindControl<QWidget>(sheet->Page(3), id)->isVisible()) << id;
    sheet->hide();
}

TEST_F(SheetTest, ApplyFollowsModifiedAndOkStopsAtAFailingPage)
{
    app.MailServerName = "mail.example.com";
    auto sheet = kvinstall::MakeAdministratorSheet(app);
    QWidget* s = sheet.get();
    sheet->Start();
    // Page 1 is Server Names; Apply stays disabled until one of its controls changes.
    sheet->SetActivePage(1);
    EXPECT_FALSE(Enabled(s, ui::IdApply));
    TypeInto(sheet->Page(1), 1003, QStringLiteral("relay"));
    EXPECT_TRUE(Enabled(s, ui::IdApply));

    sheet->SetActivePage(3); // Domains, created now, empty
    sheet->SetActivePage(1);
    // Ok applies the pages in order and stops at the first that refuses. The refusing Domains page
    // becomes active, and the sheet stays open with result 0.
    sheet->Ok();
    EXPECT_EQ(sheet->ActiveIndex(), 3);
    EXPECT_EQ(sheet->result(), 0);
    // The server names page applied before the domains page refused.
    EXPECT_EQ(StoredBytes(kvinstall::ConfigKeyPath, "UserName"), std::string("relay", 6));
    // Page 2 was never created, so Ok skipped it.
    EXPECT_FALSE(sheet->Page(2)->IsCreated());
}

// A folder chosen with Browse changes the page as typing one does.
TEST_F(SheetTest, AFolderChosenWithBrowseEnablesApply)
{
    auto sheet = kvinstall::MakeAdministratorSheet(app);
    QWidget* s = sheet.get();
    sheet->Start();
    sheet->SetActivePage(2); // Spam Storage
    // Selecting the first drive at start already marked the page modified: apply that first.
    seam.answers = {MessageResult::Yes}; // make the proposed folder
    // The first Apply has to succeed, or the enabled Apply after browsing would prove nothing.
    Click(s, ui::IdApply);
    ASSERT_FALSE(Enabled(s, ui::IdApply));
    // The browse answer is written into control 1006 just as typed text would be.
    seam.browseAnswers = {"C:\\Browsed"};
    Click(sheet->Page(2), 1007);
    EXPECT_EQ(ui::ControlText(sheet->Page(2), 1006), "C:\\Browsed");
    EXPECT_TRUE(Enabled(s, ui::IdApply));
}

TEST_F(SheetTest, CancellingTheAdministratorSheetStillSaves)
{
    // A key holding some values and one domain, to check that a cancelled sheet writes every value
    // back.
    const auto key = ConfigKey();
    key.SetString("MailServerName", "mail.example.com");
    key.SetString("Password", korvane::ScrambleWhole("pw"));
    platform::registry::Key domains;
    key.CreateSubKey("Domains", platform::registry::Access::Write, domains);
    domains.SetString("example.com", "");

    AnswerModal([&] { EXPECT_EQ(kvinstall::RunMode(app, kvinstall::StartMode::AdministratorSheet), 0); },
                [](QWidget* sheet) {
                    EXPECT_EQ(sheet->windowTitle(), QStringLiteral("Korvane Enterprise Administrator"));
                    Click(sheet, ui::IdCancel);
                });
    // Every value is written again in its stored form; the domains stay.
    for (const char* name : {"KorvaneServer", "MailPath", "UserName", "WebSiteId"})
        EXPECT_NE(StoredBytes(kvinstall::ConfigKeyPath, name), "") << name;
    EXPECT_EQ(StoredBytes(kvinstall::ConfigKeyPath, "MailServerName"), std::string("mail.example.com", 17));
    EXPECT_EQ(StoredBytes(kvinstall::ConfigKeyPath, "Password"), korvane::ScrambleWhole("pw") + '\0');
    EXPECT_EQ(StoredDomains(), std::vector<std::string>{"example.com"});
}

TEST_F(SheetTest, CancellingWithoutAKeyCreatesIt)
{
    AnswerModal([&] { kvinstall::RunMode(app, kvinstall::StartMode::AdministratorSheet); },
                [](QWidget* sheet) { Click(sheet, ui::IdCancel); });
    // Cancelling writes empty strings, each stored as a single NUL, into a key that did not exist.
    EXPECT_EQ(StoredBytes(kvinstall::ConfigKeyPath, "KorvaneServer"), std::string(1, '\0'));
    EXPECT_EQ(StoredBytes(kvinstall::ConfigKeyPath, "Password"), std::string(1, '\0'));
}

TEST_F(SheetTest, InstallWizardThroughRunModeSavesNothingOnCancel)
{
    AnswerModal([&] { kvinstall::RunMode(app, kvinstall::StartMode::InstallWizard); },
                [](QWidget* sheet) {
                    EXPECT_EQ(sheet->windowTitle(), QStringLiteral("Welcome"));
                    Click(sheet, ui::IdCancel);
                });
    // The install mode marks the run as an installation, and the cancelled wizard writes nothing.
    EXPECT_TRUE(app.Installing);
    EXPECT_EQ(StoredBytes(kvinstall::ConfigKeyPath, "KorvaneServer"), "");
}

} // namespace
} // namespace kvtest
