// Service control through the manager's daemon for accounts that cannot write the registry (see
// ControlDaemonProcess.h for who calls as root and as a normal user).
#include "registry/Registry.h"
#include "services/ControlDaemon.h"
#include "services/ControlRequest.h"
#include "services/ServiceAccess.h"
#include "services/ServiceManager.h"
#include "services/ServiceRecord.h"
#include "files/PathTranslation.h"
#include "support/ControlDaemonProcess.h"
#include "support/Eventually.h"
#include "support/RunProgram.h"
#include "support/ServiceStates.h"
#include "support/TempPrefix.h"

#include <chrono>
#include <csignal>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace platform;
using namespace platform::services;
using namespace std::chrono_literals;

namespace {

using testsupport::AsControlCaller;
using testsupport::ControlCallerAccount;

// An error code as an exit code: 5 stays 5; the services' codes keep their last two digits apart.
int Exit(ErrorCode code) { return code == err::Success ? 0 : code == err::AccessDenied ? 5 : static_cast<int>(code % 100) + 100; }

// Each test starts with the manager open for all access and two on-demand services, Tester and
// Other, that run the test service program. TearDown stops the daemon, then sends SIGKILL to any
// process a live record still names for Tester, Other or Automatic; only some tests create
// Automatic.
class ControlDaemonTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(ServiceManager::Open(ManagerAccess::All, manager), err::Success);
        for (const char* name : {"Tester", "Other"})
            CreateDemandService(name);
    }

    void TearDown() override
    {
        StopDaemon();
        for (const char* name : {"Tester", "Other", "Automatic"}) {
            if (auto record = ReadLiveRecord(name))
                ::kill(record->pid, SIGKILL);
        }
    }

    // The same name serves as service name and display name. The program's canonical path is
    // turned into its Windows form before CreateService gets it. An ASSERT failing here returns
    // only from this helper, so the calling test goes on.
    void CreateDemandService(const std::string& name, StartType startType = StartType::Demand)
    {
        std::string image;
        ASSERT_EQ(files::ToWindowsPath(std::filesystem::canonical(TEST_SERVICE_PATH).string(), image), err::Success);
        ServiceHandle service;
        ASSERT_EQ(manager.CreateService(name, name, startType, image, service), err::Success);
    }

    // SetUp starts no daemon, so each test that needs one must call this before it sends any
    // request.
    void StartDaemon() { ASSERT_TRUE(daemon.Start()) << "the daemon did not come up"; }

    // Only the socket file's presence is checked, and nothing connects to it. The daemon removes
    // the file when it stops.
    bool Answers() const { return ::access(ControlSocketPath().c_str(), F_OK) == 0; }

    // Returns the daemon's exit status, and tests expect 0 from a stop that went well. TearDown
    // calls it once more and ignores the result.
    int StopDaemon() { return daemon.Stop(); }

    // The rights come as a comma list such as "query,start,stop". SetControlAccess stores the
    // parsed bits on the service's list for the account the control caller runs as.
    void Grant(const std::string& service, const std::string& rights)
    {
        std::uint32_t parsed = 0;
        ASSERT_TRUE(ParseRights(rights, parsed));
        ASSERT_EQ(SetControlAccess(service, ControlCallerAccount(), parsed), err::Success);
    }

    // Members are built in declaration order and destroyed in reverse, so the temporary prefix
    // outlives the manager and the daemon process object.
    testsupport::TempPrefix prefix;
    ServiceManager manager;
    testsupport::ControlDaemonProcess daemon{KVSC_PATH};
};

TEST_F(ControlDaemonTest, AGrantedAccountStartsAndStopsTheServiceThroughTheDaemon)
{
    Grant("Tester", "query,start,stop");
    StartDaemon();
    // Each step returns its own number, so a failed outcome names the step. For example, a start
    // refused with AccessDenied gives 30 + 5 = 35, and 40, 41, 60 and 61 mark a wrong state.
    const int outcome = AsControlCaller([] {
        ServiceManager own;
        ServiceHandle service;
        // ThroughDaemon must hold, so every request below goes through the daemon.
        if (ServiceManager::Open(ManagerAccess::Connect, own) != err::Success || !own.ThroughDaemon())
            return 10;
        constexpr std::uint32_t access = serviceAccess::Start | serviceAccess::Stop | serviceAccess::QueryStatus;
        if (const ErrorCode code = own.OpenService("Tester", access, service); code != err::Success)
            return 20 + Exit(code);
        if (const ErrorCode code = service.Start(); code != err::Success)
            return 30 + Exit(code);
        if (testsupport::WaitForState(service, ServiceState::Running) != ServiceState::Running)
            return 40;
        if (service.Start() != err::ServiceAlreadyRunning)
            return 41;
        ServiceStatus status;
        if (const ErrorCode code = service.Stop(status); code != err::Success)
            return 50 + Exit(code);
        if (testsupport::WaitForState(service, ServiceState::Stopped) != ServiceState::Stopped)
            return 60;
        if (service.Stop(status) != err::ServiceNotActive || status.currentState != ServiceState::Stopped)
            return 61;
        return 0;
    });
    EXPECT_EQ(outcome, 0);
}

// Only query is granted, and each case runs in its own caller process. Asking for every right is
// refused whole, even though query is among them. An unknown name is reported as missing rather
// than refused.
TEST_F(ControlDaemonTest, WhatTheListDoesNotGrantIsRefused)
{
    Grant("Tester", "query");
    StartDaemon();
    struct Case {
        const char* what;
        const char* service;
        std::uint32_t access;
        ErrorCode expected;
    } cases[] = {
        {"query what is granted", "Tester", serviceAccess::QueryStatus | serviceAccess::Interrogate, err::Success},
        {"start without the right", "Tester", serviceAccess::Start, err::AccessDenied},
        {"stop without the right", "Tester", serviceAccess::Stop, err::AccessDenied},
        {"delete, which no list grants", "Tester", serviceAccess::Delete, err::AccessDenied},
        {"every right", "Tester", serviceAccess::All, err::AccessDenied},
        {"a service without a list", "Other", serviceAccess::QueryStatus, err::AccessDenied},
        {"a service that does not exist", "Missing", serviceAccess::QueryStatus, err::ServiceDoesNotExist},
    };
    for (const Case& c : cases) {
        const int outcome = AsControlCaller([&] {
            ServiceManager own;
            ServiceHandle service;
            // The result of Open is not checked; if it fails, the exit code carries the
            // OpenService code.
            ServiceManager::Open(ManagerAccess::Connect, own);
            return Exit(own.OpenService(c.service, c.access, service));
        });
        EXPECT_EQ(outcome, Exit(c.expected)) << c.what;
    }
}

// A handle is checked when it is opened, but the daemon cannot trust the caller's side of it:
// every request is checked again.
TEST_F(ControlDaemonTest, EachRequestIsCheckedNotOnlyTheOpening)
{
    Grant("Tester", "query");
    StartDaemon();
    const int outcome = AsControlCaller([] {
        // Both requests are sent raw with access 0 and no open handle, so the daemon has only the
        // request itself to check. The start must come back 5, while the query is answered and
        // still shows Stopped.
        const ControlReply start = SendControlRequest(ControlRequest{ControlVerb::Start, 0, "Tester"});
        const ControlReply query = SendControlRequest(ControlRequest{ControlVerb::QueryStatus, 0, "Tester"});
        if (query.code != err::Success || query.status.currentState != ServiceState::Stopped)
            return 1;
        return Exit(start.code);
    });
    EXPECT_EQ(outcome, 5);
    // The test's own full-access manager confirms that the refused start changed nothing.
    ServiceHandle service;
    ASSERT_EQ(manager.OpenService("Tester", serviceAccess::All, service), err::Success);
    ServiceStatus status;
    service.QueryStatus(status);
    EXPECT_EQ(status.currentState, ServiceState::Stopped);
}

TEST_F(ControlDaemonTest, MalformedRequestsGetAnErrorAndChangeNothing)
{
    StartDaemon();
    // These are refused: empty text, missing fields, an access that is not a number, an unknown
    // verb, a negative access, and 99999999999, which does not fit in 32 bits (the largest is
    // 4294967295).
    for (const char* line : {"", "start", "start x", "launch 0 Tester", "start -1 Tester", "start 99999999999 Tester"})
        EXPECT_FALSE(ParseRequest(line).has_value()) << line;
    EXPECT_FALSE(ParseRequest(std::string("start 0 Tes\rter")).has_value());
    // Everything after the access number is the name, blanks included. Here the access is 20 and
    // the name has two words.
    const auto parsed = ParseRequest("open 20 Korvane Enterprise");
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->serviceName, "Korvane Enterprise");
    EXPECT_EQ(parsed->access, 20u);
    EXPECT_EQ(SendControlRequest(ControlRequest{ControlVerb::Start, 0, "Tes\nter"}).code, err::InvalidName);
}

// No daemon is started here. As root the prefix is narrowed to 0711, so other accounts may pass
// through it but not list it. The expected result therefore depends on who runs the test.
TEST_F(ControlDaemonTest, WithoutADaemonTheCallerIsToldNoOneAnswers)
{
    if (::geteuid() == 0)
        ::chmod(prefix.Path().c_str(), 0711); // nobody reaches the registry and may not read it
    const int outcome = AsControlCaller([] {
        ServiceManager own;
        ServiceHandle service;
        if (const ErrorCode code = ServiceManager::Open(ManagerAccess::Connect, own); code != err::Success)
            return Exit(code);
        return Exit(own.OpenService("Tester", serviceAccess::QueryStatus, service));
    });
    // As root the child may not read the registry; as a normal user it is forced to a daemon
    // that is not there.
    EXPECT_EQ(outcome, ::geteuid() == 0 ? 5 : Exit(err::ServiceRequestTimeout));
}

// Tester is started by hand before the daemon comes up, and the daemon itself starts Automatic. On
// stopping, the daemon must exit 0, remove its socket and have already stopped Automatic, which is
// read once without waiting. Tester must still be running.
TEST_F(ControlDaemonTest, TheAutomaticServicesStartWithTheDaemonAndStopWithIt)
{
    CreateDemandService("Automatic", StartType::Automatic);
    ServiceHandle byHand;
    ASSERT_EQ(manager.OpenService("Tester", serviceAccess::All, byHand), err::Success);
    ASSERT_EQ(byHand.Start(), err::Success);
    StartDaemon();
    ServiceHandle service;
    ASSERT_EQ(manager.OpenService("Automatic", serviceAccess::All, service), err::Success);
    EXPECT_EQ(testsupport::WaitForState(service, ServiceState::Running), ServiceState::Running);
    EXPECT_EQ(testsupport::WaitForState(byHand, ServiceState::Running), ServiceState::Running);
    EXPECT_EQ(StopDaemon(), 0);
    EXPECT_FALSE(std::filesystem::exists(ControlSocketPath())) << "the socket goes with the daemon";
    ServiceStatus status;
    EXPECT_EQ(service.QueryStatus(status), err::Success);
    EXPECT_EQ(status.currentState, ServiceState::Stopped) << "the daemon waits for its services to have stopped";
    EXPECT_EQ(testsupport::WaitForState(byHand, ServiceState::Running), ServiceState::Running)
        << "a service on demand is the caller's to stop";
}

// What the daemon makes (its socket, the services' records) and what the services it starts make
// have their modes whatever the umask of the shell that started the daemon.
TEST_F(ControlDaemonTest, WhatTheDaemonAndItsServicesMakeHasItsModesWhateverTheUmask)
{
    // Automatic's ImagePath gets the journal path as its argument. The key lives only in this
    // block, so it is closed before the daemon starts.
    CreateDemandService("Automatic", StartType::Automatic);
    const std::filesystem::path journal = prefix.Path() / "drive_c" / "journal.txt";
    {
        registry::Key key;
        ASSERT_EQ(registry::Key::Open(registry::RootKey::LocalMachine, std::string(ServicesKey) + "\\Automatic",
                                      registry::Access::Write, key), err::Success);
        std::string image;
        ASSERT_EQ(files::ToWindowsPath(std::filesystem::canonical(TEST_SERVICE_PATH).string(), image), err::Success);
        key.SetString("ImagePath", "\"" + image + "\" " + journal.string());
    }
    // Keeps the permission and special bits. A missing path gives -1, which matches no expected
    // mode.
    auto modeOf = [](const std::filesystem::path& path) {
        struct stat info {};
        return ::lstat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
    };
    // The umask is set only around daemon.Start, since the daemon inherits it, and is put back at
    // once. The journal is removed first, so Eventually waits for this round's file. Under 077 a
    // default file would lose its group bits, so 0660 shows the umask did not decide the mode.
    for (const mode_t mask : {mode_t{000}, mode_t{022}, mode_t{077}}) {
        std::filesystem::remove(journal);
        const mode_t before = ::umask(mask);
        const bool started = daemon.Start();
        ::umask(before);
        ASSERT_TRUE(started) << "the daemon did not come up";
        EXPECT_TRUE(testsupport::Eventually([&] { return std::filesystem::exists(journal); })) << "the service wrote nothing";
        EXPECT_EQ(modeOf(ControlSocketPath()), 0666) << "umask " << std::oct << mask << ": the access list decides, not the mode";
        EXPECT_EQ(modeOf(ControlSocketPath().parent_path() / "automatic.state"), 0640) << "umask " << std::oct << mask;
        EXPECT_EQ(modeOf(journal), 0660) << "umask " << std::oct << mask << ": a service's file";
        EXPECT_EQ(StopDaemon(), 0);
    }
}

// A second daemon on the same prefix must exit 1 and print 183 on stderr, and the first daemon
// must still answer.
TEST_F(ControlDaemonTest, ASecondDaemonOnTheSamePrefixRefusesToStart)
{
    StartDaemon();
    const auto second = testsupport::RunProgram(KVSC_PATH, {"daemon"});
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_NE(second.err.find("183"), std::string::npos) << second.err;
    EXPECT_TRUE(Answers());
}

// Entries are account:rights joined by semicolons, and blanks and case are dropped. An entry
// holding a right the list cannot carry, such as delete, is dropped whole, as is an entry without
// an account or a colon. Interrogate needs only the query right, while Delete maps to none.
TEST(ServiceAccessList, ParsesWhatItWritesAndSkipsWhatItDoesNotUnderstand)
{
    EXPECT_EQ(FormatAccessList(ParseAccessList("web:query,start,stop;ops:query")), "web:query,start,stop;ops:query");
    EXPECT_EQ(FormatAccessList(ParseAccessList(" web : Query , STOP ")), "web:query,stop");
    EXPECT_EQ(FormatAccessList(ParseAccessList("web:query,delete;ops:start")), "ops:start");
    EXPECT_EQ(FormatAccessList(ParseAccessList(":query;nocolon;;")), "");
    std::uint32_t rights = 0;
    EXPECT_TRUE(RightsForServiceAccess(serviceAccess::Interrogate, rights));
    EXPECT_EQ(rights, controlRight::Query);
    EXPECT_FALSE(RightsForServiceAccess(serviceAccess::Delete, rights));
}

// This test has no fixture, so it makes its own prefix. "reboot" is no right and exits 2. "none"
// removes the account's entry and leaves the list empty.
TEST(ServiceAccessList, KvscGrantsAndRevokes)
{
    testsupport::TempPrefix prefix;
    const auto grant = testsupport::RunProgram(KVSC_PATH, {"access", "Korvane Enterprise", "korvane-web", "query,start,stop"});
    EXPECT_EQ(grant.exitCode, 0) << grant.err;
    EXPECT_EQ(grant.out, "Korvane Enterprise: korvane-web:query,start,stop\n");
    EXPECT_EQ(ControlRightsOf("Korvane Enterprise", 0), controlRight::All) << "root needs no entry";
    EXPECT_EQ(testsupport::RunProgram(KVSC_PATH, {"access", "Korvane Enterprise", "korvane-web", "reboot"}).exitCode, 2);
    const auto revoke = testsupport::RunProgram(KVSC_PATH, {"access", "Korvane Enterprise", "korvane-web", "none"});
    EXPECT_EQ(revoke.out, "Korvane Enterprise: root only\n");
    EXPECT_TRUE(ReadAccessList("Korvane Enterprise").empty());
}

} // namespace
