/*
 * Checks the finish page, which performs the installation when app.Installing is set and otherwise
 * only shows the web address and first credentials. ShownPage builds the page, and its
 * EnsureCreated is where the installation runs. Each test therefore sets up app and the service
 * state first, then inspects the configuration key, the web site, the programs the seam recorded
 * and the messages shown. A failing step is reported under its own caption and the later steps
 * still run. StartNamedService is also called on its own to see how an already running or a
 * missing service is reported.
 */
#include "FinishPage.h"
#include "ProgramFolder.h"
#include "ServiceFixture.h"
#include "ServiceRoutines.h"
#include "WidgetDriver.h"
#include "domain/base/SystemErrorText.h"
#include "domain/config/DeploymentSettings.h"
#include "ui/Controls.h"
#include "webwire/WebSites.h"

#include <QLabel>

namespace kvtest {
namespace {

namespace ui = kvinstall::ui;
namespace err = platform::err;
using kvinstall::CFinishPage;
using platform::services::ServiceState;
using platform::services::StartType;

class FinishPageTest : public ServiceFixture {
protected:
    void SetUp() override
    {
        // Every test starts with a server name, a spam folder and one web site, whose id app keeps
        // for the page.
        ServiceFixture::SetUp();
        app.KorvaneServer = "Gate.Example.com";
        app.MailPath = "C:\\Spam\\";
        app.WebSiteId = AddSite("Default Web Site", "C:\\inetpub\\wwwroot", ":80:");
    }

    std::unique_ptr<CFinishPage> ShownPage()
    {
        // Returned owned so a test can build several pages in turn; building it is what runs the
        // installation steps.
        auto page = std::make_unique<CFinishPage>(app);
        page->EnsureCreated();
        return page;
    }

    static std::string DefaultPassword()
    {
        // Read from the deployment settings in the program folder.
        return korvane::ReadDeploymentSettings(kvinstall::ProgramFolderPath()).defaultAdminPassword;
    }

    static std::vector<std::string> Captions(const ScriptedSeam& seam)
    {
        // Captions alone tell which step failed, since each step reports under its own caption.
        std::vector<std::string> captions;
        for (const ShownMessage& message : seam.messages)
            captions.push_back(message.caption);
        return captions;
    }
};

TEST_F(FinishPageTest, InstallingPerformsTheStepsInOrder)
{
    app.Installing = true;
    // regsvr32 is only recorded here; the real kvserver.exe of the program folder is started.
    auto page = ShownPage();

    // The settings are in the key, with the site chosen on the web site page.
    EXPECT_EQ(StoredBytes(kvinstall::ConfigKeyPath, "KorvaneServer"), std::string("Gate.Example.com", 17));
    std::uint32_t site = 0;
    EXPECT_EQ(ConfigKey().QueryDword("WebSiteId", site), err::Success);
    EXPECT_EQ(site, app.WebSiteId);
    // A new installation keeps quarantined messages 30 days.
    std::uint32_t days = 0;
    EXPECT_EQ(ConfigKey().QueryDword("QuarantineDays", days), err::Success);
    EXPECT_EQ(days, 30u);
    // The web application serves the program folder's web folder.
    const auto stored = webserver::ReadWebSite(app.WebSiteId);
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->applications.size(), 1u);
    EXPECT_EQ(stored->applications[0].name, "korvane");
    // GetProgramFolder ends in a separator, so appending web names its web subfolder.
    EXPECT_EQ(stored->applications[0].folder, kvinstall::GetProgramFolder() + "web");
    // regsvr32 from the program folder, hidden, on the quoted library.
    const std::string folder = kvinstall::GetProgramFolder();
    ASSERT_EQ(seam.openedPrograms.size(), 1u);
    // The last field records that regsvr32 was opened hidden; the library path is quoted so a
    // folder with spaces stays one argument.
    EXPECT_EQ(seam.openedPrograms[0],
              (ScriptedSeam::OpenedProgram{"regsvr32", "/s \"" + folder + "KorvaneEnterprise.dll\"", folder, true}));
    // The service exists with the quoted program, starts automatically and was asked to start.
    std::string image;
    // Settings and service entries share the configuration key, so the service's ImagePath and
    // Start are read from it.
    ConfigKey().QueryString("ImagePath", 4096, image);
    EXPECT_EQ(image, "\"" + folder + "kvserver.exe\"");
    std::uint32_t start = 0;
    ConfigKey().QueryDword("Start", start);
    EXPECT_EQ(start, static_cast<std::uint32_t>(StartType::Automatic));
    // The streamed messages[0] is only evaluated when the expectation fails, that is when a
    // message exists.
    EXPECT_TRUE(seam.messages.empty()) << seam.messages[0].caption;
    // The content scanner is set up by kvscan of the program folder, waited for.
    EXPECT_EQ(seam.ranPrograms, (std::vector<ScriptedSeam::RanProgram>{{"kvscan", {"install"}}}));
    EXPECT_TRUE(WaitForState(ServiceState::Running)) << "kvserver.exe did not come up";
    // The address as entered, and the first credentials.
    EXPECT_EQ(ui::ControlText(page.get(), CFinishPage::AddressId), "http://Gate.Example.com/korvane");
    EXPECT_EQ(ui::ControlText(page.get(), CFinishPage::UserIdId), "admin");
    EXPECT_EQ(ui::ControlText(page.get(), CFinishPage::PasswordId), DefaultPassword());
}

TEST_F(FinishPageTest, ASecondInstallationReportsTheExistingServiceAndItsRunningStart)
{
    app.Installing = true;
    CreateService(TEST_SERVICE_PATH);
    StartService();
    auto page = ShownPage();
    ASSERT_EQ(seam.messages.size(), 2u);
    // An existing service shows as CreateService's failure and an already running one as
    // StartService's, each in its own error box.
    EXPECT_EQ(seam.messages[0], (ShownMessage{korvane::SystemErrorText(err::ServiceExists), "CreateService failed",
                                              ui::MessageIcon::Error, ui::MessageButtons::Ok}));
    EXPECT_EQ(seam.messages[1], (ShownMessage{korvane::SystemErrorText(err::ServiceAlreadyRunning), "StartService failed",
                                              ui::MessageIcon::Error, ui::MessageButtons::Ok}));
    EXPECT_EQ(seam.openedPrograms.size(), 1u); // the later steps ran all the same
}

TEST_F(FinishPageTest, AnInstallationOverAnEarlierOneLeavesHowLongMessagesStayAsItWas)
{
    app.Installing = true;
    CreateService(TEST_SERVICE_PATH);
    ASSERT_EQ(ConfigKey().SetString("MailPath", "C:\\Spam\\"), err::Success);
    auto page = ShownPage();
    std::uint32_t days = 0;
    // With a service and a MailPath already present, the page writes no QuarantineDays, so the
    // value stays absent.
    EXPECT_EQ(ConfigKey().QueryDword("QuarantineDays", days), err::FileNotFound) << "an upgrade deletes nothing by itself";
}

TEST_F(FinishPageTest, AStartThatIsRefusedIsReported)
{
    app.Installing = true;
    // Created disabled, so the start is refused with the disabled-service error, after the
    // creation has already failed because the service exists.
    CreateService(TEST_SERVICE_PATH, {}, StartType::Disabled);
    auto page = ShownPage();
    EXPECT_EQ(Captions(seam), (std::vector<std::string>{"CreateService failed", "StartService failed"}));
    EXPECT_EQ(seam.messages[1].text, korvane::SystemErrorText(err::ServiceDisabled));
}

TEST_F(FinishPageTest, AManagerThatRefusesIsReportedByEachStepThatNeedsIt)
{
    app.Installing = true;
    // Opening the service manager now fails with AccessDenied.
    platform::services::SetManagerOpenFault(err::AccessDenied);
    auto page = ShownPage();
    // The filtering service's creation and start, and the scanner's start.
    ASSERT_EQ(Captions(seam), (std::vector<std::string>{"Open SCM failed", "Open SCM failed", "Open SCM failed"}));
    EXPECT_EQ(seam.messages[0].text, korvane::SystemErrorText(err::AccessDenied));
    EXPECT_EQ(seam.messages[0].icon, ui::MessageIcon::Error);
    // Everything that needs no manager was done.
    EXPECT_EQ(seam.openedPrograms.size(), 1u);
    EXPECT_EQ(webserver::ReadWebSite(app.WebSiteId)->applications.size(), 1u);
    EXPECT_NE(StoredBytes(kvinstall::ConfigKeyPath, "KorvaneServer"), "");
}

TEST_F(FinishPageTest, AScannerThatCouldNotBeSetUpIsReportedOnce)
{
    app.Installing = true;
    // A nonzero exit code from the scripted run marks kvscan install as failed.
    seam.runProgramResult = 1;
    auto page = ShownPage();
    EXPECT_EQ(Captions(seam), (std::vector<std::string>{"kvscan install failed"}));
    EXPECT_EQ(seam.messages[0].icon, ui::MessageIcon::Error);
    EXPECT_TRUE(WaitForState(ServiceState::Running)) << "the filtering service started all the same";
}

TEST_F(FinishPageTest, AServiceAlreadyRunningCountsAsStartedWhereTheCallerSaysSo)
{
    // The package starts the scanner before the wizard runs; its start from the finish step must not
    // read as a failure, while the filtering service's keeps its report.
    auto page = ShownPage();
    // The page's own messages are dropped; the service is then made to run already before the
    // direct calls.
    seam.messages.clear();
    CreateService(TEST_SERVICE_PATH);
    StartService();
    ASSERT_TRUE(WaitForState(ServiceState::Running));
    // A true fourth argument takes an already running service as started, with no message; without
    // it the same start fails and reports StartService failed.
    EXPECT_TRUE(kvinstall::StartNamedService(page.get(), "Korvane Enterprise", false, true));
    EXPECT_TRUE(seam.messages.empty());
    EXPECT_FALSE(kvinstall::StartNamedService(page.get(), "Korvane Enterprise", false));
    EXPECT_EQ(Captions(seam), (std::vector<std::string>{"StartService failed"}));
}

TEST_F(FinishPageTest, AServiceThatCannotBeOpenedForTheStartIsNamedOnlyWhenAsked)
{
    auto page = ShownPage();
    // With no such service, only a true third argument reports the failed open, under a caption
    // naming the service.
    EXPECT_FALSE(kvinstall::StartNamedService(page.get(), "Korvane Enterprise", true));
    ASSERT_EQ(seam.messages.size(), 1u);
    EXPECT_EQ(seam.messages[0].caption, "Opening Korvane Enterprise service failed.");
    EXPECT_EQ(seam.messages[0].text, korvane::SystemErrorText(err::ServiceDoesNotExist));
    seam.messages.clear();
    EXPECT_FALSE(kvinstall::StartNamedService(page.get(), "Korvane Enterprise", false));
    EXPECT_TRUE(seam.messages.empty());
}

TEST_F(FinishPageTest, TheAdministratorSheetShowsTheCredentialsOnlyWhileThePasswordIsTheDefault)
{
    const struct {
        std::string adminPwd;
        bool shown;
    } cases[] = {{"", true}, {DefaultPassword(), true}, {"changed", false}, {DefaultPassword() + "x", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.adminPwd);
        app.AdminPwd = c.adminPwd;
        auto page = ShownPage();
        // Both credentials, their labels and the note are shown or hidden together.
        for (int id : {CFinishPage::UserIdId, CFinishPage::PasswordId, CFinishPage::NoteId, CFinishPage::UserIdLabelId,
                       CFinishPage::PasswordLabelId})
            EXPECT_EQ(!ui::FindControl<QWidget>(page.get(), id)->isHidden(), c.shown) << id;
        EXPECT_EQ(ui::ControlText(page.get(), CFinishPage::AddressId), "http://Gate.Example.com/korvane");
    }
    // app.Installing is not set in this test, so each page only displays.
    EXPECT_FALSE(ServiceExists()); // nothing was installed
    EXPECT_TRUE(seam.openedPrograms.empty());
}

TEST_F(FinishPageTest, TheAddressIsALinkInBlueAndTheCredentialsInRed)
{
    auto page = ShownPage();
    auto* address = ui::FindControl<QLabel>(page.get(), CFinishPage::AddressId);
    // Blue text and a pointing-hand cursor make the address look like a link.
    EXPECT_EQ(address->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    EXPECT_EQ(address->cursor().shape(), Qt::PointingHandCursor);
    for (int id : {CFinishPage::UserIdId, CFinishPage::PasswordId})
        EXPECT_EQ(ui::FindControl<QLabel>(page.get(), id)->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    page->OpenWebAddress();
    EXPECT_EQ(seam.openedAddresses, std::vector<std::string>{"http://Gate.Example.com/korvane"});
    seam.openAddressResult = err::AccessDenied; // as root: shown, not opened
    page->OpenWebAddress();
    // A failed open falls back to a message whose text is the address itself.
    ASSERT_EQ(seam.messages.size(), 1u);
    EXPECT_EQ(seam.messages[0].text, "http://Gate.Example.com/korvane");
}

} // namespace
} // namespace kvtest
