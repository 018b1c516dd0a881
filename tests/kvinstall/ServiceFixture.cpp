/*
 * Gives the service cases a filtering service they can create, start and watch through the
 * platform's service manager, and makes sure none outlives a case. SetUp points the port map's
 * "25" entry at a free port. CreateService registers a program under the filtering service's name,
 * and StartService starts it and waits for Running. The query helpers open the manager afresh on
 * every call. TearDown stops whatever process the live record names and lifts any manager-open
 * fault a case set.
 */
#include "ServiceFixture.h"

#include "ServiceRoutines.h"
#include "files/PathTranslation.h"
#include "support/Eventually.h"
#include "support/FreePort.h"

#include <csignal>
#include <filesystem>

namespace kvtest {

using namespace platform;
using namespace platform::services;

void ServiceFixture::SetUp()
{
    KvinstallFixture::SetUp();
    registry::Key ports;
    ASSERT_EQ(registry::Key::Create(registry::RootKey::LocalMachine, "Software\\Korvane\\Platform\\Ports",
                                    registry::Access::ReadWrite, ports),
              err::Success);
    commandPort = testsupport::FreePort();
    ports.SetDword("25", commandPort);
}

void ServiceFixture::TearDown()
{
    // Leave no service running behind, whatever the case did.
    if (auto record = ReadLiveRecord(kvinstall::FilteringServiceName)) {
        ::kill(record->pid, SIGTERM);
        if (!EventuallyHandlingEvents([] { return !ReadLiveRecord(kvinstall::FilteringServiceName); }))
            if (auto stubborn = ReadLiveRecord(kvinstall::FilteringServiceName))
                ::kill(stubborn->pid, SIGKILL);
    }
    // Lifts any manager-open fault so it cannot carry into the next case.
    SetManagerOpenFault(err::Success);
    KvinstallFixture::TearDown();
}

void ServiceFixture::CreateService(const std::string& program, const std::string& arguments, StartType start)
{
    std::string image;
    // The manager takes a drive path, so the Linux path is first resolved to an absolute one and
    // then converted. canonical throws if the program does not exist.
    ASSERT_EQ(files::ToWindowsPath(std::filesystem::canonical(program).string(), image), err::Success);
    ServiceManager manager;
    ASSERT_EQ(ServiceManager::Open(ManagerAccess::All, manager), err::Success);
    ServiceHandle service;
    ASSERT_EQ(manager.CreateService(kvinstall::FilteringServiceName, kvinstall::FilteringServiceName, start, image,
                                    service),
              err::Success);
    // CreateService's image has no arguments. They are added afterwards by rewriting ImagePath as
    // the quoted image, a space, then the arguments.
    if (!arguments.empty())
        ConfigKey().SetString("ImagePath", QuotedImagePath(image) + " " + arguments);
}

void ServiceFixture::StartService()
{
    ServiceManager manager;
    ASSERT_EQ(ServiceManager::Open(ManagerAccess::All, manager), err::Success);
    ServiceHandle service;
    ASSERT_EQ(manager.OpenService(kvinstall::FilteringServiceName, serviceAccess::All, service), err::Success);
    ASSERT_EQ(service.Start(), err::Success);
    ASSERT_TRUE(WaitForState(ServiceState::Running));
}

ServiceState ServiceFixture::State() const
{
    ServiceManager manager;
    ServiceHandle service;
    ServiceStatus status;
    // If the manager or the service cannot be opened, the state of the default-constructed status
    // is returned.
    if (ServiceManager::Open(ManagerAccess::Connect, manager) == err::Success &&
        manager.OpenService(kvinstall::FilteringServiceName, serviceAccess::QueryStatus, service) == err::Success)
        service.QueryStatus(status);
    return status.currentState;
}

bool ServiceFixture::ServiceExists() const
{
    ServiceManager manager;
    ServiceHandle service;
    return ServiceManager::Open(ManagerAccess::Connect, manager) == err::Success &&
           manager.OpenService(kvinstall::FilteringServiceName, serviceAccess::QueryStatus, service) == err::Success;
}

bool ServiceFixture::ServiceKeyExists() const
{
    registry::Key key;
    return registry::Key::Open(registry::RootKey::LocalMachine, kvinstall::ConfigKeyPath, registry::Access::Read,
                               key) == err::Success;
}

bool ServiceFixture::EventuallyHandlingEvents(const std::function<bool()>& condition)
{
    // Events are handled before each check, so the timers and queued signals that move the state
    // along get to run between tries.
    return testsupport::Eventually([&] {
        QCoreApplication::processEvents();
        return condition();
    });
}

bool ServiceFixture::WaitForState(ServiceState state) const
{
    return EventuallyHandlingEvents([&] { return State() == state; });
}

} // namespace kvtest
