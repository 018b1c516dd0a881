/*
 * Exercises the service manager in a temporary prefix: creating, opening, starting, stopping,
 * querying and deleting services kept under the services registry key, with the test service
 * program as their image. The fixture opens the manager with full access. Create registers an
 * automatic service, rewrites its ImagePath with extra arguments and the journal path, and notes
 * the name so TearDown can end any process still recorded for it. The test service writes started
 * and stopped lines to that journal, which JournalCount counts, while WaitFor polls states. Some
 * tests fork competing callers or run the program at KVSC_PATH and check its exit codes and
 * messages.
 */
#include "registry/Registry.h"
#include "services/ServiceManager.h"
#include "services/ServiceRecord.h"
#include "files/Drives.h"
#include "files/PathTranslation.h"
#include "support/Eventually.h"
#include "support/RunProgram.h"
#include "support/ServiceStates.h"
#include "support/TempPrefix.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

using namespace platform;
using namespace platform::services;
using namespace std::chrono_literals;

namespace {

class ServiceManagerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(ServiceManager::Open(ManagerAccess::All, manager), err::Success); }

    // SIGTERM comes first so a service can end by itself. SIGKILL goes only to a service whose
    // record is still live once Eventually gives up.
    void TearDown() override
    {
        // Leave no service running behind.
        for (const std::string& name : created) {
            if (auto record = ReadLiveRecord(name)) {
                ::kill(record->pid, SIGTERM);
                testsupport::Eventually([&] { return !ReadLiveRecord(name); });
                if (auto stubborn = ReadLiveRecord(name))
                    ::kill(stubborn->pid, SIGKILL);
            }
        }
    }

    // Uses EXPECT rather than ASSERT, because a fatal gtest assertion can only be used in a
    // function returning void.
    std::string Image()
    {
        std::string windowsPath;
        EXPECT_EQ(files::ToWindowsPath(std::filesystem::canonical(TEST_SERVICE_PATH).string(), windowsPath), err::Success);
        return windowsPath;
    }

    // The journal file the test service writes, as its first argument.
    std::string Journal() const { return (prefix.Path() / "journal.txt").string(); }

    // The key is rewritten after creation. With extra set to "--crash-after 200", for example, the
    // image becomes the quoted program, that argument, then the journal path. With no extra there
    // are two blanks before the journal. The name is noted even if creation failed.
    ServiceHandle Create(const std::string& name, const std::string& extra = "")
    {
        ServiceHandle service;
        EXPECT_EQ(manager.CreateService(name, name, StartType::Automatic, Image(), service), err::Success);
        // The program quoted, then its arguments, as an ImagePath holds them.
        registry::Key key;
        registry::Key::Open(registry::RootKey::LocalMachine, std::string(ServicesKey) + "\\" + name, registry::Access::Write, key);
        key.SetString("ImagePath", "\"" + Image() + "\" " + extra + " " + Journal());
        created.push_back(name);
        return service;
    }

    ServiceState WaitFor(const ServiceHandle& service, ServiceState wanted) { return testsupport::WaitForState(service, wanted); }

    // The service notes "started" once it runs, which may be just after it reported running.
    int JournalCountSettled(const std::string& word, int expected)
    {
        int count = 0;
        testsupport::Eventually([&] { return (count = JournalCount(word)) >= expected; });
        return count;
    }

    // Counts whole lines equal to the word. A journal not yet written counts 0.
    int JournalCount(const std::string& word)
    {
        std::ifstream in(Journal());
        int count = 0;
        for (std::string line; std::getline(in, line);)
            count += line == word;
        return count;
    }

    // Any failure to open the key for reading counts as the key being absent.
    bool KeyExists(const std::string& name)
    {
        registry::Key key;
        return registry::Key::Open(registry::RootKey::LocalMachine, std::string(ServicesKey) + "\\" + name,
                                   registry::Access::Read, key) == err::Success;
    }

    testsupport::TempPrefix prefix;
    ServiceManager manager;
    // Holds every name TearDown must check, including services created through the command-line
    // program.
    std::vector<std::string> created;
};

// Opening with the lowercase name shows that names match regardless of case. Stop may return
// before the service has stopped, hence the check accepts either state. Deleting a stopped service
// removes its key at once.
TEST_F(ServiceManagerTest, Lifecycle)
{
    Create("Tester");
    ServiceHandle service;
    ASSERT_EQ(manager.OpenService("tester", serviceAccess::All, service), err::Success);
    ServiceStatus status;
    ASSERT_EQ(service.QueryStatus(status), err::Success);
    EXPECT_EQ(status.currentState, ServiceState::Stopped);

    ASSERT_EQ(service.Start(), err::Success);
    ASSERT_EQ(WaitFor(service, ServiceState::Running), ServiceState::Running);
    ASSERT_EQ(service.Interrogate(status), err::Success);
    EXPECT_GT(status.processId, 0u);
    EXPECT_EQ(status.controlsAccepted, AcceptsStop);

    ASSERT_EQ(service.Stop(status), err::Success);
    EXPECT_TRUE(status.currentState == ServiceState::StopPending || status.currentState == ServiceState::Stopped);
    ASSERT_EQ(WaitFor(service, ServiceState::Stopped), ServiceState::Stopped);
    EXPECT_EQ(JournalCount("started"), 1);
    EXPECT_EQ(JournalCount("stopped"), 1);

    ASSERT_EQ(service.Delete(), err::Success);
    EXPECT_FALSE(KeyExists("Tester"));
    EXPECT_EQ(manager.OpenService("Tester", serviceAccess::All, service), err::ServiceDoesNotExist);
}

// The pipe's write end has no close-on-exec. Its /proc link must match none of the running
// service's descriptors. read_symlink with an error_code does not throw for a descriptor that
// closed meanwhile.
TEST_F(ServiceManagerTest, TheServiceInheritsNoDescriptorOfTheCaller)
{
    int held[2];
    ASSERT_EQ(pipe(held), 0); // without close-on-exec, as a careless caller's socket might be
    ServiceHandle service = Create("Tester");
    ASSERT_EQ(service.Start(), err::Success);
    ASSERT_EQ(WaitFor(service, ServiceState::Running), ServiceState::Running);
    ServiceStatus status;
    service.QueryStatus(status);
    const std::string ours = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(held[1])).string();
    // The status filled by QueryStatus above gives the service process whose descriptor folder is
    // walked.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(status.processId) + "/fd")) {
        std::error_code ignored;
        EXPECT_NE(std::filesystem::read_symlink(entry.path(), ignored).string(), ours) << entry.path();
    }
    close(held[0]);
    close(held[1]);
}

// A second start is refused even before the service reads Running. Once deleted, the service
// refuses a second delete and a new creation of its name. After it has stopped, it also refuses
// start.
TEST_F(ServiceManagerTest, ErrorCodes)
{
    ServiceHandle service = Create("Tester");
    ServiceHandle other;
    EXPECT_EQ(manager.CreateService("Tester", "Tester", StartType::Automatic, Image(), other), err::ServiceExists);
    EXPECT_EQ(manager.OpenService("Nobody", serviceAccess::All, other), err::ServiceDoesNotExist);
    for (const char* bad : {"", "a\\b", "a/b"})
        EXPECT_EQ(manager.CreateService(bad, bad, StartType::Automatic, Image(), other), err::InvalidName) << bad;

    ServiceStatus status;
    // Preset to Running, so the check below shows that Stop wrote the state.
    status.currentState = ServiceState::Running;
    EXPECT_EQ(service.Stop(status), err::ServiceNotActive);
    EXPECT_EQ(status.currentState, ServiceState::Stopped);
    status.currentState = ServiceState::Running;
    EXPECT_EQ(service.Interrogate(status), err::ServiceNotActive);
    EXPECT_EQ(status.currentState, ServiceState::Stopped) << "filled in for a stopped service too";

    ASSERT_EQ(service.Start(), err::Success);
    EXPECT_EQ(service.Start(), err::ServiceAlreadyRunning);
    ASSERT_EQ(WaitFor(service, ServiceState::Running), ServiceState::Running);
    EXPECT_EQ(service.Start(), err::ServiceAlreadyRunning);

    ASSERT_EQ(service.Delete(), err::Success);
    EXPECT_EQ(service.Delete(), err::ServiceMarkedForDelete);
    EXPECT_EQ(manager.CreateService("Tester", "Tester", StartType::Automatic, Image(), other), err::ServiceMarkedForDelete);
    service.Stop(status);
    ASSERT_EQ(WaitFor(service, ServiceState::Stopped), ServiceState::Stopped);
    EXPECT_EQ(service.Start(), err::ServiceMarkedForDelete);

    // A handle without the right to start cannot start.
    Create("Limited");
    ServiceHandle limited;
    ASSERT_EQ(manager.OpenService("Limited", serviceAccess::Interrogate, limited), err::Success);
    EXPECT_EQ(limited.Start(), err::AccessDenied);
}

// Start type and image are read from the key when Start is called, so changing them after creation
// decides the result, and the service stays Stopped.
TEST_F(ServiceManagerTest, DisabledAndMissingPrograms)
{
    ServiceHandle service = Create("Tester");
    registry::Key key;
    ASSERT_EQ(registry::Key::Open(registry::RootKey::LocalMachine, std::string(ServicesKey) + "\\Tester",
                                  registry::Access::Write, key), err::Success);
    key.SetDword("Start", static_cast<std::uint32_t>(StartType::Disabled));
    EXPECT_EQ(service.Start(), err::ServiceDisabled);
    key.SetDword("Start", static_cast<std::uint32_t>(StartType::Demand));
    key.SetString("ImagePath", "\"C:\\no\\such\\program.exe\"");
    EXPECT_EQ(service.Start(), err::FileNotFound);
    ServiceStatus status;
    service.QueryStatus(status);
    EXPECT_EQ(status.currentState, ServiceState::Stopped);
}

// The extra argument makes the service end by itself. It must read Stopped with one started line
// and no stopped line, and a new start must succeed.
TEST_F(ServiceManagerTest, ACrashedServiceReadsAsStopped)
{
    ServiceHandle service = Create("Crasher", "--crash-after 200");
    ASSERT_EQ(service.Start(), err::Success);
    EXPECT_EQ(WaitFor(service, ServiceState::Stopped), ServiceState::Stopped);
    EXPECT_EQ(JournalCount("started"), 1);
    EXPECT_EQ(JournalCount("stopped"), 0);
    // And it can be started again.
    EXPECT_EQ(service.Start(), err::Success);
}

// The record names this process with its start time, once plus one and once exact. Only the exact
// start time makes the service read Running.
TEST_F(ServiceManagerTest, ARecordOfAnotherProcessIsNotTrusted)
{
    ServiceHandle service = Create("Tester");
    // A record naming a living process, but with another start time: a reused pid.
    const auto ownStart = ProcessStartTime(::getpid());
    ASSERT_TRUE(ownStart.has_value());
    ASSERT_EQ(WriteRecord("Tester", ServiceRecord{::getpid(), *ownStart + 1, ServiceState::Running}), err::Success);
    ServiceStatus status;
    service.QueryStatus(status);
    EXPECT_EQ(status.currentState, ServiceState::Stopped);
    ASSERT_EQ(WriteRecord("Tester", ServiceRecord{::getpid(), *ownStart, ServiceState::Running}), err::Success);
    service.QueryStatus(status);
    EXPECT_EQ(status.currentState, ServiceState::Running);
    RemoveRecord("Tester"); // the record names this test process: TearDown must not stop it
}

// Delete returns at once but keeps the key, and the service can still be opened. The key goes only
// after the stop, so the check polls.
TEST_F(ServiceManagerTest, DeletingARunningServiceWaitsForItToStop)
{
    ServiceHandle service = Create("Tester");
    ASSERT_EQ(service.Start(), err::Success);
    ASSERT_EQ(WaitFor(service, ServiceState::Running), ServiceState::Running);
    ASSERT_EQ(service.Delete(), err::Success);
    EXPECT_TRUE(KeyExists("Tester"));
    ServiceHandle again;
    EXPECT_EQ(manager.OpenService("Tester", serviceAccess::All, again), err::Success);
    ServiceStatus status;
    ASSERT_EQ(service.Stop(status), err::Success);
    EXPECT_TRUE(testsupport::Eventually([&] { return !KeyExists("Tester"); }));
    EXPECT_EQ(manager.OpenService("Tester", serviceAccess::All, again), err::ServiceDoesNotExist);
}

// The key is made first and holds a setting. Creating the service on it keeps that value, adds the
// quoted ImagePath and makes this the only automatic service. The key object opened before
// creation reads the new values.
TEST_F(ServiceManagerTest, CreatingOnTheConfigurationKeyKeepsItsSettings)
{
    registry::Key key;
    ASSERT_EQ(registry::Key::Create(registry::RootKey::LocalMachine, std::string(ServicesKey) + "\\Korvane Enterprise",
                                    registry::Access::ReadWrite, key), err::Success);
    key.SetString("MailPath", "C:\\Spam\\");
    ServiceHandle service;
    EXPECT_EQ(manager.OpenService("Korvane Enterprise", serviceAccess::All, service), err::ServiceDoesNotExist)
        << "settings alone make no service";
    ASSERT_EQ(manager.CreateService("Korvane Enterprise", "Korvane Enterprise", StartType::Automatic, Image(), service),
              err::Success);
    std::string text;
    EXPECT_EQ(key.QueryString("MailPath", 256, text), err::Success);
    EXPECT_EQ(text, "C:\\Spam\\");
    EXPECT_EQ(key.QueryString("ImagePath", 1024, text), err::Success);
    EXPECT_EQ(text, "\"" + Image() + "\"");
    EXPECT_EQ(manager.AutomaticServices(), std::vector<std::string>{"Korvane Enterprise"});
}

// Two forked children each open Tester with start access, then block on the pipe until the
// parent's two bytes release both. The exit code is 0 when the child started the service, 1 when
// it was already running and 2 otherwise, so sorted outcomes of {0, 1} mean exactly one start.
// _exit keeps the forked copy from running gtest's or the fixture's cleanup.
TEST_F(ServiceManagerTest, TwoManagersStartingAtOnceStartOnce)
{
    Create("Tester");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < 2; ++i) {
        const pid_t child = fork();
        if (child == 0) {
            ServiceManager own;
            ServiceHandle service;
            char go;
            ServiceManager::Open(ManagerAccess::Connect, own);
            own.OpenService("Tester", serviceAccess::Start, service);
            (void)!read(ready[0], &go, 1);
            const ErrorCode code = service.Start();
            _exit(code == err::Success ? 0 : code == err::ServiceAlreadyRunning ? 1 : 2);
        }
        children.push_back(child);
    }
    (void)!write(ready[1], "gg", 2);
    std::vector<int> outcomes;
    for (pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        outcomes.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }
    std::sort(outcomes.begin(), outcomes.end());
    EXPECT_EQ(outcomes, (std::vector<int>{0, 1}));
    ServiceHandle service;
    ASSERT_EQ(manager.OpenService("Tester", serviceAccess::All, service), err::Success);
    ASSERT_EQ(WaitFor(service, ServiceState::Running), ServiceState::Running);
    EXPECT_EQ(JournalCountSettled("started", 1), 1);
    // Once the one it started has stopped, no other ever noted its start.
    ServiceStatus status;
    ASSERT_EQ(service.Stop(status), err::Success);
    EXPECT_EQ(JournalCountSettled("stopped", 1), 1);
    EXPECT_EQ(WaitFor(service, ServiceState::Stopped), ServiceState::Stopped);
    // Counted after the stop has settled, so a second start noted late would show up here.
    EXPECT_EQ(JournalCount("started"), 1);
    close(ready[0]);
    close(ready[1]);
}

// With the prefix at 0500 and registry.db at 0400, this caller cannot write. The modes are put
// back afterwards, because entries in a folder without write permission cannot be removed.
TEST_F(ServiceManagerTest, ManagerRefusedOnARegistryThisCallerCannotWrite)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "file permissions do not bind root";
    Create("Tester");
    ASSERT_EQ(chmod(prefix.Path().c_str(), 0500), 0);
    ASSERT_EQ(chmod((prefix.Path() / "registry.db").c_str(), 0400), 0);
    ServiceManager refused;
    EXPECT_EQ(ServiceManager::Open(ManagerAccess::All, refused), err::AccessDenied);
    EXPECT_EQ(ServiceManager::Open(ManagerAccess::Connect, refused), err::Success) << "querying needs no write access";
    chmod(prefix.Path().c_str(), 0700);
    chmod((prefix.Path() / "registry.db").c_str(), 0600);
}

TEST_F(ServiceManagerTest, KvscShowsStatesAndErrors)
{
    const std::string kvsc = KVSC_PATH;
    auto run = [&](std::vector<std::string> arguments) { return testsupport::RunProgram(kvsc, arguments); };
    // The name is noted before the program creates the service, so TearDown stops it if a later
    // step fails. Failures go to stderr in the form "kvsc: <call> failed <code>: <message>",
    // ending in CRLF, with exit 1.
    created.push_back("Tester");
    ASSERT_EQ(run({"create", "Tester", TEST_SERVICE_PATH}).exitCode, 0);
    ASSERT_EQ(run({"start", "Tester"}).exitCode, 0);
    ServiceHandle service;
    ASSERT_EQ(manager.OpenService("Tester", serviceAccess::All, service), err::Success);
    ASSERT_EQ(WaitFor(service, ServiceState::Running), ServiceState::Running);
    const auto running = run({"query", "Tester"});
    EXPECT_EQ(running.exitCode, 0);
    EXPECT_NE(running.out.find("4  RUNNING"), std::string::npos) << running.out;

    const auto again = run({"start", "Tester"});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_EQ(again.err, "kvsc: StartService failed 1056: The service is already running.\r\n");
    EXPECT_EQ(run({"create", "Tester", TEST_SERVICE_PATH}).err, "kvsc: CreateService failed 1073: The service already exists.\r\n");

    ASSERT_EQ(run({"stop", "Tester"}).exitCode, 0);
    ASSERT_EQ(WaitFor(service, ServiceState::Stopped), ServiceState::Stopped);
    EXPECT_NE(run({"query", "Tester"}).out.find("1  STOPPED"), std::string::npos);
    EXPECT_EQ(run({"stop", "Tester"}).err, "kvsc: ControlService failed 1062: The service has not been started.\r\n");
    ASSERT_EQ(run({"delete", "Tester"}).exitCode, 0);
    const auto gone = run({"query", "Tester"});
    EXPECT_EQ(gone.exitCode, 1);
    EXPECT_EQ(gone.err, "kvsc: OpenService failed 1060: The service does not exist.\r\n");
    EXPECT_EQ(run({"frobnicate"}).exitCode, 2);
}

// Both services are created automatic. Manual is then turned to Demand through its key, so boot
// must start Automatic alone.
TEST_F(ServiceManagerTest, BootStartsTheAutomaticServices)
{
    Create("Automatic");
    ServiceHandle manual = Create("Manual");
    registry::Key key;
    registry::Key::Open(registry::RootKey::LocalMachine, std::string(ServicesKey) + "\\Manual", registry::Access::Write, key);
    key.SetDword("Start", static_cast<std::uint32_t>(StartType::Demand));
    EXPECT_EQ(testsupport::RunProgram(KVSC_PATH, {"boot"}).exitCode, 0);
    ServiceHandle automatic;
    ASSERT_EQ(manager.OpenService("Automatic", serviceAccess::All, automatic), err::Success);
    EXPECT_EQ(WaitFor(automatic, ServiceState::Running), ServiceState::Running);
    ServiceStatus status;
    manual.QueryStatus(status);
    EXPECT_EQ(status.currentState, ServiceState::Stopped);
}

} // namespace

// Installers quote the program themselves so that a folder with blanks works; the path is stored
// once quoted and the program found through its drive path.
TEST_F(ServiceManagerTest, AProgramQuotedByTheCallerInAFolderWithBlanksStarts)
{
    ASSERT_EQ(files::EnsureDrives(), err::Success);
    const std::filesystem::path folder = prefix.Path() / "drive_c" / "Program Files" / "Korvane Enterprise";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(TEST_SERVICE_PATH, folder / "kvtestservice");
    const std::string image = "\"C:\\Program Files\\Korvane Enterprise\\kvtestservice\"";
    ServiceHandle service;
    ASSERT_EQ(manager.CreateService("Blanks", "Blanks", StartType::Demand, image, service), err::Success);
    created.push_back("Blanks");
    registry::Key key;
    ASSERT_EQ(registry::Key::Open(registry::RootKey::LocalMachine, std::string(ServicesKey) + "\\Blanks",
                                  registry::Access::Read, key), err::Success);
    std::string stored;
    ASSERT_EQ(key.QueryString("ImagePath", 4096, stored), err::Success);
    EXPECT_EQ(stored, image);
    ASSERT_EQ(service.Start(), err::Success);
    EXPECT_EQ(WaitFor(service, ServiceState::Running), ServiceState::Running);
}

TEST_F(ServiceManagerTest, TheOpenFaultRefusesTheManagerUntilCleared)
{
    // Open returns the set code until SetManagerOpenFault(err::Success) clears it, and a refused
    // Open leaves the manager closed.
    SetManagerOpenFault(err::AccessDenied);
    ServiceManager refused;
    EXPECT_EQ(ServiceManager::Open(ManagerAccess::Connect, refused), err::AccessDenied);
    EXPECT_FALSE(refused.IsOpen());
    SetManagerOpenFault(err::Success);
    EXPECT_EQ(ServiceManager::Open(ManagerAccess::Connect, refused), err::Success);
}
