/*
 * Wraps the service manager calls used by the configuration program. Each public routine except
 * WaitForServiceStopped opens the manager with full access through OpenManager, then opens or
 * creates one service and issues one request. ReportFailure shows the failure as the system's
 * error text under a caption naming the call. WaitForServiceStopped instead connects with the
 * least access, polls quietly and reports nothing.
 */
#include "ServiceRoutines.h"

#include "ProgramFolder.h"
#include "domain/base/SystemErrorText.h"
#include "services/ServiceManager.h"
#include "ui/Seam.h"

#include <thread>

namespace kvinstall {

namespace {

namespace err = platform::err;
using platform::services::ManagerAccess;
using platform::services::ServiceHandle;
using platform::services::ServiceManager;
using platform::services::ServiceState;
using platform::services::ServiceStatus;
namespace serviceAccess = platform::services::serviceAccess;

// The owner may be null, as at program start, and the box is always an error box.
void ReportFailure(QWidget* owner, platform::ErrorCode code, const std::string& caption)
{
    ui::ShowMessage(owner, korvane::SystemErrorText(code), caption, ui::MessageIcon::Error);
}

std::string OpeningFailedCaption(const std::string& name) { return "Opening " + name + " service failed."; }

// The manager with all access, or nothing after "Open SCM failed".
bool OpenManager(QWidget* owner, ServiceManager& manager)
{
    const platform::ErrorCode code = ServiceManager::Open(ManagerAccess::All, manager);
    if (code != err::Success)
        ReportFailure(owner, code, "Open SCM failed");
    return code == err::Success;
}

} // namespace

// Callers pass reportOpenFailure false for services that may not exist on the machine, such as
// either of the web server's two names. A missing service then fails silently.
bool StartNamedService(QWidget* owner, const std::string& name, bool reportOpenFailure, bool runningIsStarted)
{
    ServiceManager manager;
    if (!OpenManager(owner, manager))
        return false;
    ServiceHandle service;
    if (const auto code = manager.OpenService(name, serviceAccess::Start, service); code != err::Success) {
        if (reportOpenFailure)
            ReportFailure(owner, code, OpeningFailedCaption(name));
        return false;
    }
    platform::ErrorCode code = service.Start();
    // ServiceAlreadyRunning counts as success only when the caller asked for it; otherwise it is
    // reported like any other failure.
    if (runningIsStarted && code == err::ServiceAlreadyRunning)
        code = err::Success;
    if (code != err::Success)
        ReportFailure(owner, code, "StartService failed");
    return code == err::Success;
}

void StopNamedService(QWidget* owner, const std::string& name, bool reportOpenFailure)
{
    ServiceManager manager;
    if (!OpenManager(owner, manager))
        return;
    ServiceHandle service;
    if (const auto code = manager.OpenService(name, serviceAccess::Stop, service); code != err::Success) {
        if (reportOpenFailure)
            ReportFailure(owner, code, OpeningFailedCaption(name));
        return;
    }
    ServiceStatus status;
    // The status that Stop fills in is not examined. Only the call's own error code is checked.
    if (const auto code = service.Stop(status); code != err::Success)
        ReportFailure(owner, code, "ControlService failed");
}

void CreateFilteringService(QWidget* owner)
{
    // Quoted, so that a program folder with blanks names one program.
    const std::string program = "\"" + GetProgramFolder() + "kvserver.exe\"";
    ServiceManager manager;
    if (!OpenManager(owner, manager))
        return;
    ServiceHandle service;
    // The service's name and its display name are the same string.
    if (const auto code = manager.CreateService(FilteringServiceName, FilteringServiceName,
                                                platform::services::StartType::Automatic, program, service);
        code != err::Success)
        ReportFailure(owner, code, "CreateService failed");
}

void DeleteFilteringService(QWidget* owner)
{
    ServiceManager manager;
    if (!OpenManager(owner, manager))
        return;
    ServiceHandle service;
    if (const auto code = manager.OpenService(FilteringServiceName, serviceAccess::All, service); code != err::Success) {
        ReportFailure(owner, code, "Opening Korvane Enterprise Serivce failed");
        return;
    }
    if (const auto code = service.Delete(); code != err::Success)
        ReportFailure(owner, code, "Delete Service failed");
}

// Each poll reopens the manager and the service, so a service deleted in the meantime counts as
// stopped. Any failure to open or query it also ends the wait with true.
bool WaitForServiceStopped(const std::string& name, std::chrono::milliseconds limit)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + limit;
    for (;;) {
        ServiceManager manager;
        ServiceHandle service;
        ServiceStatus status;
        if (ServiceManager::Open(ManagerAccess::Connect, manager) != err::Success ||
            manager.OpenService(name, serviceAccess::QueryStatus, service) != err::Success ||
            service.QueryStatus(status) != err::Success || status.currentState == ServiceState::Stopped)
            return true;
        // The deadline is checked after the query, so a service found stopped at the limit still
        // gives true. With 50 ms pauses, a 15 second limit allows about 300 polls.
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

} // namespace kvinstall
