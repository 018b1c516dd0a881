#include "domain/servicecontrol/ServiceControl.h"

#include "domain/base/SystemErrorText.h"
#include "domain/config/ConfigKeyNames.h"
#include "services/ServiceManager.h"

#include <optional>

namespace korvane {

namespace {

using namespace platform::services;

std::string StateText(ServiceState state)
{
    switch (state) {
    case ServiceState::Stopped: return "The service is not running.";
    case ServiceState::StartPending: return "The service is starting.";
    case ServiceState::StopPending: return "The service is stopping.";
    case ServiceState::Running: return "The service is running.";
    case ServiceState::ContinuePending: return "The service continue is pending.";
    case ServiceState::PausePending: return "The service pause is pending.";
    case ServiceState::Paused: return "The service is paused.";
    }
    return {};
}

// The system's text for the failure, its line break kept, then the suffix.
std::string ErrorText(platform::ErrorCode code, const char* suffix) { return SystemErrorText(code) + suffix; }

// Opens the manager, then the filtering service; the failure as its text with the caller's suffix
// (the three callers word them apart, and the pages show them as they stand).
std::optional<std::string> OpenFilteringService(std::uint32_t access, ServiceHandle& service, const char* managerSuffix,
                                                const char* serviceSuffix)
{
    ServiceManager manager;
    if (const auto code = ServiceManager::Open(ManagerAccess::Connect, manager); code != platform::err::Success)
        return ErrorText(code, managerSuffix);
    if (const auto code = manager.OpenService(config::ServiceName, access, service); code != platform::err::Success)
        return ErrorText(code, serviceSuffix);
    return std::nullopt;
}

} // namespace

std::string ServiceControl::Status()
{
    ServiceHandle service;
    if (auto failure = OpenFilteringService(serviceAccess::Interrogate, service, " : Open SCM failed.",
                                            " : Opening Korvane Enterprise Serivce failed."))
        return *failure;
    // A stopped service is refused as not active, with its state filled in; any other failure (a
    // daemon that did not answer, or answered what cannot be read) obtained no state at all.
    ServiceStatus status;
    const platform::ErrorCode code = service.Interrogate(status);
    if (code != platform::err::Success && code != platform::err::ServiceNotActive)
        return {};
    return StateText(status.currentState);
}

std::string ServiceControl::Start()
{
    ServiceHandle service;
    if (auto failure = OpenFilteringService(serviceAccess::Start, service, "Open SCM failed",
                                            " : Opening Korvane Enterprise Serivce failed"))
        return *failure;
    if (const auto code = service.Start(); code != platform::err::Success)
        return ErrorText(code, " : StartService failed");
    return {};
}

// The stop control, as the configuration program sends it; the stop itself is not waited for.
std::string ServiceControl::Stop()
{
    ServiceHandle service;
    if (auto failure = OpenFilteringService(serviceAccess::Stop, service, " : Open SCM failed",
                                            " : Opening Korvane Enterprise Serivce failed"))
        return *failure;
    ServiceStatus status;
    if (const auto code = service.Stop(status); code != platform::err::Success)
        return ErrorText(code, " : ControlService failed");
    return {};
}

} // namespace korvane
