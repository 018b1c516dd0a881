/*
 * Tests the service status page, which each refresh-timer tick reads the filtering service's state
 * and the Threads counters into its state line, buttons and counts. The tests fire that timer by
 * hand through PageTimers().FireNow, so every refresh happens exactly when a test asks for it. The
 * service comes from ServiceFixture: CreateService installs a test or real binary and StartService
 * runs it. Rewriting the service record fakes each state without a real transition. Every message
 * box the page would show is captured in seam.messages, and the tests count those to check when a
 * failure is reported.
 */
#include "IntroPage.h"
#include "NetUpdate.h"
#include "ProgramFolder.h"
#include "ServiceFixture.h"
#include "ServiceRoutines.h"
#include "WidgetDriver.h"
#include "support/Eventually.h"
#include "support/FreePort.h"
#include "net/Network.h"

#include <arpa/inet.h>
#include "domain/base/SystemErrorText.h"
#include "domain/config/DeploymentSettings.h"
#include "ui/Controls.h"

#include <QPushButton>

namespace kvtest {
namespace {

namespace ui = kvinstall::ui;
namespace err = platform::err;
using kvinstall::CIntroPage;
using platform::services::ServiceState;

class IntroPageTest : public ServiceFixture {
protected:
    // EnsureCreated builds the page's controls and starts its timer, so the state line is already
    // filled from the first refresh.
    std::unique_ptr<CIntroPage> ShownPage()
    {
        auto page = std::make_unique<CIntroPage>();
        page->EnsureCreated();
        return page;
    }

    static std::string StateLine(QWidget* page) { return ui::ControlText(page, CIntroPage::StateId); }
    // Start, Stop, Restart enabled.
    static std::vector<bool> Buttons(QWidget* page)
    {
        std::vector<bool> enabled;
        for (int id : {CIntroPage::StartId, CIntroPage::StopId, CIntroPage::RestartId})
            enabled.push_back(ui::FindControl<QPushButton>(page, id)->isEnabled());
        return enabled;
    }
    // Texts of the waiting, processing and done counters, in that order, as the page shows them.
    static std::vector<std::string> Counts(QWidget* page)
    {
        return {ui::ControlText(page, CIntroPage::WaitingId), ui::ControlText(page, CIntroPage::ProcessingId),
                ui::ControlText(page, CIntroPage::DoneId)};
    }

    // Ticks the page's timer until its state line says `text`.
    static bool TickUntil(CIntroPage* page, const std::string& text)
    {
        // Each retry fires the refresh timer and then compares the line. The loop ends once the
        // text matches, without waiting for the timer's real interval.
        return EventuallyHandlingEvents([&] {
            page->PageTimers().FireNow(CIntroPage::RefreshTimer);
            return StateLine(page) == text;
        });
    }

    // The page reads its counters from this subkey of the configuration key; Create opens it if it
    // exists and makes it otherwise.
    static platform::registry::Key ThreadsKey()
    {
        platform::registry::Key key;
        platform::registry::Key::Create(platform::registry::RootKey::LocalMachine,
                                        std::string(kvinstall::ConfigKeyPath) + "\\Threads",
                                        platform::registry::Access::ReadWrite, key);
        return key;
    }
};

// The test service runs and holds still; its record is given each state the manager can report.
TEST_F(IntroPageTest, TheStateTable)
{
    CreateService(TEST_SERVICE_PATH);
    auto page = ShownPage();
    // A created but stopped service leaves only Start enabled, and the refresh timer runs from
    // creation on.
    EXPECT_EQ(StateLine(page.get()), "The service is not running.");
    EXPECT_EQ(Buttons(page.get()), (std::vector<bool>{true, false, false}));
    EXPECT_TRUE(page->PageTimers().IsRunning(CIntroPage::RefreshTimer));

    StartService();
    // The live record is copied for each case and only its state is replaced, so the other fields
    // the manager reports stay real.
    const auto live = platform::services::ReadLiveRecord(kvinstall::FilteringServiceName);
    ASSERT_TRUE(live);
    const struct {
        ServiceState state;
        const char* text;
        std::vector<bool> buttons;
    } cases[] = {
        {ServiceState::StartPending, "The service is starting.", {false, false, false}},
        {ServiceState::Running, "The service is running.", {false, true, true}},
        {ServiceState::StopPending, "The service is stopping.", {false, false, false}},
        {ServiceState::ContinuePending, "The service continue is pending.", {false, false, false}},
        {ServiceState::PausePending, "The service pause is pending.", {false, false, false}},
        {ServiceState::Paused, "The service is paused.", {true, false, false}},
    };
    // Start is enabled only for Paused here, Stop and Restart only for Running, and every pending
    // state disables all three.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        platform::services::ServiceRecord record = *live;
        record.state = c.state;
        ASSERT_EQ(platform::services::WriteRecord(kvinstall::FilteringServiceName, record), err::Success);
        // One tick is enough because the refresh reads the record during the call.
        page->PageTimers().FireNow(CIntroPage::RefreshTimer);
        EXPECT_EQ(StateLine(page.get()), c.text);
        EXPECT_EQ(Buttons(page.get()), c.buttons);
    }
    // No state in the table counts as a failure, so no message is shown.
    EXPECT_TRUE(seam.messages.empty());
}

TEST_F(IntroPageTest, ARefreshFailureIsReportedOnceUntilItChanges)
{
    auto page = ShownPage(); // no service yet
    // Three ticks fail the same way with no service installed, yet only the first produces a
    // message.
    for (int tick = 0; tick < 3; ++tick)
        page->PageTimers().FireNow(CIntroPage::RefreshTimer);
    ASSERT_EQ(seam.messages.size(), 1u);
    EXPECT_EQ(seam.messages[0], (ShownMessage{korvane::SystemErrorText(err::ServiceDoesNotExist),
                                              "Opening Korvane Enterprise Serivce failed", ui::MessageIcon::None,
                                              ui::MessageButtons::Ok}));
    // The state line never received a value, so a failed refresh writes nothing to it.
    EXPECT_EQ(StateLine(page.get()), ""); // the display is left as it was

    platform::services::SetManagerOpenFault(err::AccessDenied); // a different failure is reported
    // Two ticks under a new fault give one more message. The caption names the step that failed:
    // opening the manager instead of the service.
    page->PageTimers().FireNow(CIntroPage::RefreshTimer);
    page->PageTimers().FireNow(CIntroPage::RefreshTimer);
    ASSERT_EQ(seam.messages.size(), 2u);
    EXPECT_EQ(seam.messages[1].caption, "Open SCM failed");
    // The fault is cleared so CreateService can reach the manager.
    platform::services::SetManagerOpenFault(err::Success);

    CreateService(TEST_SERVICE_PATH); // a refresh that succeeds ends the silence
    page->PageTimers().FireNow(CIntroPage::RefreshTimer);
    EXPECT_EQ(StateLine(page.get()), "The service is not running.");
    // The same AccessDenied fault reported earlier is reported again (message 3), because the
    // successful refresh in between reset what was last reported. The state line keeps its last
    // good value.
    platform::services::SetManagerOpenFault(err::AccessDenied);
    page->PageTimers().FireNow(CIntroPage::RefreshTimer);
    EXPECT_EQ(seam.messages.size(), 3u);
    EXPECT_EQ(StateLine(page.get()), "The service is not running.");
}

TEST_F(IntroPageTest, TheCountersFollowTheThreadsKeyAndAMissingValueKeepsItsCount)
{
    CreateService(TEST_SERVICE_PATH);
    auto page = ShownPage();
    EXPECT_EQ(Counts(page.get()), (std::vector<std::string>{"0", "0", "0"}));
    // With no Threads key the three counters keep their initial 0.
    page->PageTimers().FireNow(CIntroPage::RefreshTimer); // no Threads key: nothing changes
    EXPECT_EQ(Counts(page.get()), (std::vector<std::string>{"0", "0", "0"}));
    auto threads = ThreadsKey();
    threads.SetDword("Waiting", 3);
    threads.SetDword("Processing", 2);
    // 0xFFFFFFFF read as a signed 32-bit value is -1.
    threads.SetDword("Done", 0xFFFFFFFF); // the counts are signed
    page->PageTimers().FireNow(CIntroPage::RefreshTimer);
    EXPECT_EQ(Counts(page.get()), (std::vector<std::string>{"3", "2", "-1"}));
    // Processing has no value after this, so it keeps 2 while Done moves to 41.
    threads.DeleteValue("Processing");
    threads.SetDword("Done", 41);
    page->PageTimers().FireNow(CIntroPage::RefreshTimer);
    EXPECT_EQ(Counts(page.get()), (std::vector<std::string>{"3", "2", "41"}));
}

TEST_F(IntroPageTest, TheRealFilteringServiceStartedAndStoppedWithItsCounters)
{
    // The real server is installed; pointing KorvaneServer at the loopback address keeps its
    // conversation on this machine.
    CreateService(KVSERVER_PATH);
    ConfigKey().SetString("KorvaneServer", "127.0.0.1");
    auto page = ShownPage();
    ASSERT_EQ(StateLine(page.get()), "The service is not running.");
    Click(page.get(), CIntroPage::StartId);
    EXPECT_TRUE(TickUntil(page.get(), "The service is running."));
    EXPECT_EQ(Buttons(page.get()), (std::vector<bool>{false, true, true}));
    // kvserver publishes its counters when it starts; one conversation is counted as done.
    ASSERT_TRUE(EventuallyHandlingEvents([&] { return testsupport::PortAccepting(commandPort); }));
    {
        platform::net::Socket socket;
        ASSERT_EQ(platform::net::Socket::CreateTcp(socket), err::Success);
        // Connects over loopback and waits at most 5 seconds.
        ASSERT_EQ(socket.ConnectToPort(in_addr{htonl(INADDR_LOOPBACK)}, commandPort, std::chrono::seconds(5)), err::Success);
        socket.SendAll("KVE 1.0QIT0000000000\r\n");
        std::string received;
        // Receiving until no more data arrives lets the server finish the conversation before the
        // counters are polled.
        while (socket.Receive(received, 4096, testsupport::Patience) == platform::net::ReceiveOutcome::Data) {
        }
    }
    // The Done counter is published asynchronously, so the timer is fired until it leaves 0.
    EXPECT_TRUE(EventuallyHandlingEvents([&] {
        page->PageTimers().FireNow(CIntroPage::RefreshTimer);
        return Counts(page.get())[2] != "0";
    })) << "no conversation counted";
    Click(page.get(), CIntroPage::StopId);
    const std::string afterStop = StateLine(page.get());
    // Stop may return before or after the service has stopped, so both texts are accepted right
    // after the click.
    EXPECT_TRUE(afterStop == "The service is stopping." || afterStop == "The service is not running.") << afterStop;
    EXPECT_TRUE(TickUntil(page.get(), "The service is not running."));
    EXPECT_EQ(Buttons(page.get()), (std::vector<bool>{true, false, false}));
    EXPECT_TRUE(seam.messages.empty());
}

TEST_F(IntroPageTest, RestartWaitsForASlowStopBeforeItStarts)
{
    // The test service delays its stop, so Restart has to wait for the stop to finish before
    // starting it again.
    CreateService(TEST_SERVICE_PATH, "--slow-stop 1500");
    StartService();
    const auto before = platform::services::ReadLiveRecord(kvinstall::FilteringServiceName);
    ASSERT_TRUE(before);
    auto page = ShownPage();
    Click(page.get(), CIntroPage::RestartId);
    // A Restart that tried to start the service while it was still stopping would show a failure
    // message here.
    EXPECT_TRUE(seam.messages.empty()) << seam.messages[0].caption;
    EXPECT_TRUE(WaitForState(ServiceState::Running));
    const auto after = platform::services::ReadLiveRecord(kvinstall::FilteringServiceName);
    ASSERT_TRUE(after);
    // A different process id shows that a new process was started, not that the old one kept
    // running.
    EXPECT_NE(after->pid, before->pid);
}

TEST_F(IntroPageTest, StopOfAStoppedServiceIsReportedByTheControl)
{
    CreateService(TEST_SERVICE_PATH);
    auto page = ShownPage();
    // The service was created but never started, so the control request itself fails. The failure
    // is shown with an Error icon and the caption of that call.
    kvinstall::StopNamedService(page.get(), kvinstall::FilteringServiceName, true);
    ASSERT_EQ(seam.messages.size(), 1u);
    EXPECT_EQ(seam.messages[0], (ShownMessage{korvane::SystemErrorText(err::ServiceNotActive), "ControlService failed",
                                              ui::MessageIcon::Error, ui::MessageButtons::Ok}));
}

TEST_F(IntroPageTest, NetUpdateShowsTheUpdatersOutcome)
{
    auto page = ShownPage();
    // Creating the page with no service installed already shows one failure message; clearing it
    // leaves only the Net Update outcome.
    seam.messages.clear();
    Click(page.get(), CIntroPage::NetUpdateId);
    const std::string server = korvane::ReadDeploymentSettings(kvinstall::ProgramFolderPath()).updateServerHost;
    // Runs the same update check directly and takes its outcome text, which the page's message
    // must match exactly.
    NetUpdateCheck("Korvane Enterprise", "1.0", server.c_str(), 0);
    char expected[1024] = {};
    NetUpdateOutcome(expected, sizeof expected);
    ASSERT_EQ(seam.messages.size(), 1u);
    EXPECT_EQ(seam.messages[0].text, expected);
    EXPECT_EQ(seam.messages[0].caption, "Net Update");
}

} // namespace
} // namespace kvtest
