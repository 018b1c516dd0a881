/*
 * Runs the uninstall dialog against a real filtering service in the service manager, a web site
 * with a "korvane" application, and a quarantined message on the C drive. RunUninstall opens the
 * dialog, fires its steps timer once by hand and checks that it ended "Uninstall complete." with
 * Cancel enabled. The cases then compare the messages the scripted seam recorded, the
 * unregistering program it was asked to start, and what is left of the service, its key, the web
 * application and the quarantine. Cases differ in whether the service exists, runs, or can be
 * reached through the manager.
 */
#include "ProgramFolder.h"
#include "ProgramStart.h"
#include "ServiceFixture.h"
#include "ServiceRoutines.h"
#include "UninstallDlg.h"
#include "domain/base/SystemErrorText.h"
#include "files/TextFiles.h"
#include "ui/Controls.h"
#include "webwire/WebSites.h"

#include <QLabel>
#include <QPushButton>

#include <filesystem>
#include <fstream>

namespace kvtest {
namespace {

namespace ui = kvinstall::ui;
namespace err = platform::err;
using kvinstall::CUninstallDlg;
using platform::services::ServiceState;

class UninstallDlgTest : public ServiceFixture {
protected:
    void SetUp() override
    {
        ServiceFixture::SetUp();
        // The site id is stored in app, so the dialog removes the application from this site.
        app.WebSiteId = AddSite("Default Web Site", "C:\\inetpub\\wwwroot", ":80:");
        ASSERT_EQ(webserver::CreateApplication(app.WebSiteId, "korvane", kvinstall::GetProgramFolder() + "web"),
                  err::Success);
        // A quarantined message, which the uninstall keeps.
        quarantined = prefix.Path() / "drive_c" / "Spam" / "jo" / "jo@example.com" / "1.msg";
        std::filesystem::create_directories(quarantined.parent_path());
        std::ofstream(quarantined) << "Subject: spam\r\n\r\nbody\r\n";
    }

    // The dialog as the program runs it: opened, and its steps run by the timer.
    void RunUninstall()
    {
        CUninstallDlg dialog(app);
        dialog.Create();
        EXPECT_EQ(ui::ControlText(&dialog, CUninstallDlg::ProgressId), "Stopping Korvane Enterprise");
        EXPECT_FALSE(ui::FindControl<QPushButton>(&dialog, ui::IdCancel)->isEnabled());
        // One firing runs every step, and afterwards the timer is stopped.
        ASSERT_TRUE(dialog.DialogTimers().FireNow(CUninstallDlg::StepsTimer));
        EXPECT_FALSE(dialog.DialogTimers().IsRunning(CUninstallDlg::StepsTimer));
        EXPECT_EQ(ui::ControlText(&dialog, CUninstallDlg::ProgressId), "Uninstall complete.");
        EXPECT_TRUE(ui::FindControl<QPushButton>(&dialog, ui::IdCancel)->isEnabled());
        EXPECT_EQ(dialog.result(), ui::IdOk);
    }

    // The site itself stays after the uninstall; only its applications list is checked.
    bool WebApplicationExists() const { return !webserver::ReadWebSite(app.WebSiteId)->applications.empty(); }

    // Captions and texts in the order the boxes were shown, so a case can check both at once.
    std::vector<std::pair<std::string, std::string>> Shown() const
    {
        std::vector<std::pair<std::string, std::string>> shown;
        for (const ShownMessage& message : seam.messages)
            shown.emplace_back(message.caption, message.text);
        return shown;
    }

    std::filesystem::path quarantined;
};

TEST_F(UninstallDlgTest, ACleanUninstallShowsNothingAndLeavesTheQuarantine)
{
    CreateService(TEST_SERVICE_PATH);
    StartService();
    RunUninstall();
    // gtest evaluates the streamed message only on failure, so messages[0] is read only when a
    // message exists.
    EXPECT_TRUE(seam.messages.empty()) << seam.messages[0].caption;
    const std::string folder = kvinstall::GetProgramFolder();
    ASSERT_EQ(seam.openedPrograms.size(), 1u);
    EXPECT_EQ(seam.openedPrograms[0],
              (ScriptedSeam::OpenedProgram{"regsvr32", "/u /s \"" + folder + "KorvaneEnterprise.dll\"", folder, true}));
    EXPECT_FALSE(WebApplicationExists());
    // Deleted while it stopped: the service and its key go once it has stopped.
    EXPECT_TRUE(EventuallyHandlingEvents([&] { return !ServiceKeyExists(); })) << "the service's key stayed";
    EXPECT_FALSE(ServiceExists());
    EXPECT_TRUE(std::filesystem::exists(quarantined));
}

TEST_F(UninstallDlgTest, AnAlreadyStoppedServiceIsReportedAndStillDeleted)
{
    CreateService(TEST_SERVICE_PATH);
    RunUninstall();
    // Stopping a stopped service fails with ServiceNotActive, but the deletion still goes ahead.
    EXPECT_EQ(Shown(), (std::vector<std::pair<std::string, std::string>>{
                           {"ControlService failed", korvane::SystemErrorText(err::ServiceNotActive)}}));
    EXPECT_FALSE(ServiceExists());
    EXPECT_FALSE(ServiceKeyExists());
    EXPECT_FALSE(WebApplicationExists());
}

TEST_F(UninstallDlgTest, AMissingServiceIsReportedTwiceAndTheWebApplicationStillGoes)
{
    RunUninstall();
    const std::string missing = korvane::SystemErrorText(err::ServiceDoesNotExist);
    // Both the stop step and the delete step fail to open the service, each under its own caption.
    EXPECT_EQ(Shown(), (std::vector<std::pair<std::string, std::string>>{
                           {"Opening Korvane Enterprise service failed.", missing},
                           {"Opening Korvane Enterprise Serivce failed", missing}}));
    EXPECT_FALSE(WebApplicationExists());
    // The unregistering program is still started once, even with no service.
    EXPECT_EQ(seam.openedPrograms.size(), 1u);
}

TEST_F(UninstallDlgTest, AManagerThatRefusesIsReportedByEveryStepThatNeedsIt)
{
    CreateService(TEST_SERVICE_PATH);
    platform::services::SetManagerOpenFault(err::AccessDenied);
    RunUninstall();
    // The filtering service's stop, the web server's two stops and two starts, the deletion.
    EXPECT_EQ(seam.messages.size(), 6u);
    for (const ShownMessage& message : seam.messages)
        EXPECT_EQ(message.caption, "Open SCM failed");
    platform::services::SetManagerOpenFault(err::Success);
    // The fault is lifted before checking, so this check can reach the manager again.
    EXPECT_TRUE(ServiceExists());
    EXPECT_FALSE(WebApplicationExists());
}

TEST_F(UninstallDlgTest, TheProgramRunsTheDialogByItself)
{
    CreateService(TEST_SERVICE_PATH);
    StartService();
    ConfigKey().SetDword("WebSiteId", app.WebSiteId);
    // A fresh CConfigApp has no site id of its own; it reads WebSiteId from the key written just
    // above.
    kvinstall::CConfigApp fresh; // as the program starts: the site comes from the key
    EXPECT_EQ(kvinstall::RunMode(fresh, kvinstall::StartMode::Uninstall), 0); // closes by itself
    EXPECT_TRUE(seam.messages.empty());
    EXPECT_FALSE(WebApplicationExists());
    // The deletion completes only after the service has stopped, so this waits, handling events.
    EXPECT_TRUE(EventuallyHandlingEvents([&] { return !ServiceExists(); }));
}

} // namespace
} // namespace kvtest
