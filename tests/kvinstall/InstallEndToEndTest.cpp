// One installation on a fresh prefix with a real web server: the wizard driven through every page,
// then the administrator sheet, then the uninstall, each checked through the programs an
// administrator would use (kvsc, kvcall, kvweb, an HTTP client).
#include "ConfigApp.h"
#include "IntroPage.h"
#include "ProgramStart.h"
#include "ScriptedSeam.h"
#include "ServiceRoutines.h"
#include "Sheets.h"
#include "WidgetDriver.h"
#include "files/Drives.h"
#include "kvweb/WebServerFixture.h"
#include "registry/Registry.h"
#include "support/Eventually.h"
#include "support/FreePort.h"
#include "support/RunProgram.h"
#include "ui/Controls.h"
#include "ui/PropertySheet.h"

#include <QCoreApplication>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>

namespace kvtest {
namespace {

namespace ui = kvinstall::ui;
using namespace std::chrono_literals;
using testsupport::RunProgram;

// The web server's service name as kvsc knows it.
constexpr const char* WebService = "World Wide Web Publishing";
// ProgId that kvcall creates to reach the web object regsvr32 registers.
constexpr const char* ProgId = "KorvaneEnterprise.KorvaneEnte.1";

class InstallEndToEndTest : public WebServerFixture {
protected:
    void SetUp() override
    {
        WebServerFixture::SetUp();
        // A fatal failure in the web server fixture's setup ends this setup too, so nothing below
        // runs on a broken prefix.
        if (HasFatalFailure())
            return;
        // The drives must exist, since the disk space page lists them and the wizard creates
        // C:\Spam.
        ASSERT_EQ(platform::files::EnsureDrives(), platform::err::Success);
        platform::registry::Key ports;
        ASSERT_EQ(platform::registry::Key::Create(platform::registry::RootKey::LocalMachine,
                                                  "Software\\Korvane\\Platform\\Ports",
                                                  platform::registry::Access::ReadWrite, ports),
                  platform::err::Success);
        // The platform's Ports key maps 25 to a port found free, for the filtering service to
        // listen on.
        ports.SetDword("25", testsupport::FreePort());
        // The server names typed as localhost resolve through the seam to the loopback address.
        seam.hosts = {{"localhost", "127.0.0.1"}};
        seam.runPrograms = true; // regsvr32 really registers the web object
    }

    void TearDown() override
    {
        // Whatever became of the case, nothing of it runs on.
        for (const char* name : {kvinstall::FilteringServiceName, WebService})
            if (ServiceRunning(name))
                RunProgram(KVSC_PATH, {"stop", name});
        for (const char* name : {kvinstall::FilteringServiceName, WebService})
            testsupport::Eventually([&] { return !ServiceRunning(name); });
        WebServerFixture::TearDown();
    }

    static std::string Query(const std::string& name)
    {
        const auto query = RunProgram(KVSC_PATH, {"query", name});
        // Output and error text are joined so callers search both.
        return query.out + query.err;
    }
    static bool ServiceRunning(const std::string& name)
    {
        const std::string out = Query(name);
        // A pending state counts as running, so a service still starting or stopping is stopped
        // and waited for too.
        return out.find("RUNNING") != std::string::npos || out.find("PENDING") != std::string::npos;
    }
    static bool WebObjectRegistered()
    {
        // kvcall exits with 0 only while the ProgId can be created and answers GetServerStatus for
        // admin, which is how registration is seen.
        const auto call = RunProgram(KVCALL_PATH, {ProgId}, "SetCurrentUser admin\nGetServerStatus\n");
        return call.exitCode == 0;
    }

    // As root kvweb install made the web server a service, which runs it here; a normal user
    // has no such service and runs kvweb as the fixture's own child.
    void StartWebServer()
    {
        // A STOPPED answer means the web server exists as a service; any other answer means there
        // is none, and kvweb runs as the fixture's child.
        webServiceInstalled = Query(WebService).find("STOPPED") != std::string::npos;
        if (!webServiceInstalled) {
            StartKvweb();
            return;
        }
        // ServeOnFreePorts is given how to start the service with kvsc and how to tell it has
        // stopped.
        ServeOnFreePorts([] { ASSERT_EQ(RunProgram(KVSC_PATH, {"start", WebService}).exitCode, 0); },
                         [] { return Query(WebService).find("STOPPED") != std::string::npos; });
    }

    void DriveTheWizard()
    {
        // RunMode blocks in the modal wizard; the second callback drives it page by page and ends
        // with Finish, after which RunMode is expected to return 0.
        AnswerModal([&] { EXPECT_EQ(kvinstall::RunMode(app, kvinstall::StartMode::InstallWizard), 0); },
                    [&](QWidget* sheet) {
                        auto* wizard = static_cast<ui::CPropertySheet*>(sheet);
                        auto next = [&] {
                            Click(sheet, ui::IdNext);
                            // Events are processed after each Next so the page change and its work
                            // are done before the title is checked.
                            QCoreApplication::processEvents();
                        };
                        next(); // Welcome
                        next(); // description
                        ASSERT_EQ(sheet->windowTitle(), QStringLiteral("Server Names"));
                        // Both server name fields get localhost, which the seam resolves.
                        TypeInto(wizard->ActivePage(), 1000, QStringLiteral("localhost"));
                        TypeInto(wizard->ActivePage(), 1001, QStringLiteral("localhost"));
                        next();
                        ASSERT_EQ(sheet->windowTitle(), QStringLiteral("Spam Storage"));
                        // C:\Spam does not exist on the fresh prefix, so leaving the page asks to
                        // create it, and the scripted Yes lets it be created.
                        seam.answers = {ui::MessageResult::Yes}; // create C:\Spam
                        next();
                        ASSERT_EQ(sheet->windowTitle(), QStringLiteral("Web Site"));
                        auto* sites = ui::FindControl<QTreeWidget>(wizard->ActivePage(), 1009);
                        ASSERT_GE(sites->topLevelItemCount(), 1);
                        next();
                        ASSERT_EQ(sheet->windowTitle(), QStringLiteral("Domains"));
                        AnswerModal([&] { Click(wizard->ActivePage(), 1022); },
                                    [](QWidget* dialog) {
                                        TypeInto(dialog, 1025, QStringLiteral("example.com"));
                                        Click(dialog, ui::IdOk);
                                    });
                        next(); // the installation runs as the Link page is first shown
                        ASSERT_EQ(sheet->windowTitle(), QStringLiteral("Link"));
                        // The link is built from the server name typed earlier.
                        EXPECT_EQ(ui::ControlText(wizard->ActivePage(), 1026), "http://localhost/korvane");
                        Click(sheet, ui::IdFinish);
                    });
    }

    std::string NginxErrors() const
    {
        // kvweb's error log under the prefix, added to the failure output when the page does not
        // load.
        std::ifstream file(prefix.Path() / "log" / "kvweb-error.log");
        return std::string((std::istreambuf_iterator<char>(file)), {});
    }

    ScriptedSeam seam;
    kvinstall::CConfigApp app;
    bool webServiceInstalled = false;
};

TEST_F(InstallEndToEndTest, InstallWatchAndUninstall)
{
    if (::geteuid() != 0)
        std::cout << "as a normal user kvweb install is root's: the web server runs as the test's child and the "
                     "uninstall's stop and start of its service find none\n";
    StartWebServer();
    const std::filesystem::path quarantined = prefix.Path() / "drive_c" / "Spam" / "jo" / "jo@example.com" / "1.msg";

    DriveTheWizard();
    // The folder question is the only message expected; on failure the second one is printed.
    ASSERT_EQ(seam.messages.size(), 1u) << seam.messages[1].caption << ": " << seam.messages[1].text;
    // rfind at position 0 checks that the text starts with the question.
    EXPECT_EQ(seam.messages[0].text.rfind("'C:\\Spam' is not a valid folder.", 0), 0u); // the question to create it
    seam.messages.clear();
    // The filtering service comes up in the background, so its query is repeated until it shows
    // RUNNING.
    EXPECT_TRUE(testsupport::Eventually([] { return Query(kvinstall::FilteringServiceName).find("RUNNING") != std::string::npos; }))
        << Query(kvinstall::FilteringServiceName);
    // regsvr32 runs on its own; its work is seen once it is done.
    EXPECT_TRUE(testsupport::Eventually(WebObjectRegistered)) << "the web object was not registered";
    const auto list = RunProgram(KVWEB_PATH, {"--list"});
    // The installed web application is listed under the name korvane.
    EXPECT_NE(list.out.find("korvane"), std::string::npos) << list.out;
    // The web server takes the new application without a restart.
    HttpAnswer page;
    // Polled until a 200 answer, since the web server takes the application in while it runs.
    testsupport::Eventually([&] {
        page = GetUrl("http://localhost:" + std::to_string(httpPort) + "/korvane/", {"-4"});
        return page.status == 200;
    });
    EXPECT_EQ(page.status, 200) << page.headers << EventLog() << NginxErrors();
    EXPECT_NE(page.body.find("Korvane Enterprise"), std::string::npos);
    // A quarantined message is left in the spam folder so the uninstall can be seen to keep it.
    std::filesystem::create_directories(quarantined.parent_path());
    std::ofstream(quarantined) << "Subject: spam\r\n\r\nbody\r\n";

    {
        // A fresh app loads what the wizard stored, as the administrator program does.
        kvinstall::CConfigApp admin;
        admin.LoadSettings();
        auto sheet = kvinstall::MakeAdministratorSheet(admin);
        sheet->Start();
        // The first page of the administrator sheet is the status page.
        auto* status = static_cast<kvinstall::CIntroPage*>(sheet->Page(0));
        EXPECT_EQ(ui::ControlText(status, kvinstall::CIntroPage::StateId), "The service is running.");
        Click(status, kvinstall::CIntroPage::StopId);
        EXPECT_TRUE(testsupport::Eventually([&] {
            // The refresh timer is fired by hand on each poll, so the state text follows the
            // service without waiting for the timer.
            status->PageTimers().FireNow(kvinstall::CIntroPage::RefreshTimer);
            return ui::ControlText(status, kvinstall::CIntroPage::StateId) == "The service is not running.";
        }));
        // Started again, so that the uninstall below is the clean one.
        Click(status, kvinstall::CIntroPage::StartId);
        EXPECT_TRUE(testsupport::Eventually([&] {
            status->PageTimers().FireNow(kvinstall::CIntroPage::RefreshTimer);
            return ui::ControlText(status, kvinstall::CIntroPage::StateId) == "The service is running.";
        }));
    }
    EXPECT_TRUE(seam.messages.empty()) << seam.messages[0].caption;

    kvinstall::CConfigApp uninstalling;
    // The uninstall runs with its own fresh app, like a separate start of the program.
    EXPECT_EQ(kvinstall::RunMode(uninstalling, kvinstall::StartMode::Uninstall), 0);
    EXPECT_TRUE(seam.messages.empty()) << seam.messages[0].caption << ": " << seam.messages[0].text;
    EXPECT_TRUE(testsupport::Eventually([] { return Query(kvinstall::FilteringServiceName).find("1060") != std::string::npos; }))
        << Query(kvinstall::FilteringServiceName);
    // The unregistration also runs on its own, so it is polled until kvcall can no longer create
    // the object.
    EXPECT_TRUE(testsupport::Eventually([] { return !WebObjectRegistered(); })) << "the web object is still registered";
    EXPECT_EQ(RunProgram(KVWEB_PATH, {"--list"}).out.find("korvane"), std::string::npos);
    // The uninstall keeps quarantined mail.
    EXPECT_TRUE(std::filesystem::exists(quarantined));
    platform::registry::Key key;
    // Opening the key for reading has to fail once the uninstall is done.
    EXPECT_NE(platform::registry::Key::Open(platform::registry::RootKey::LocalMachine, kvinstall::ConfigKeyPath,
                                            platform::registry::Access::Read, key),
              platform::err::Success)
        << "the service's key stayed or came back";
    if (webServiceInstalled) { // stopped and started again around the unregistration
        // The port accepting again shows the web service was started back after the uninstall.
        EXPECT_TRUE(testsupport::Eventually([&] { return testsupport::PortAccepting(httpPort); }));
    }
}

} // namespace
} // namespace kvtest
