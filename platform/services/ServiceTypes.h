/*
 * Holds the service key's path, the state and start-type numbers and a status record, as plain
 * constants and enums with fixed underlying types.
 */
#pragma once
// Service values as Windows keeps them in the service key and reports them in a status.
#include <cstdint>

namespace platform::services {

inline constexpr const char* ServicesKey = "System\\CurrentControlSet\\Services";

enum class ServiceState : std::uint32_t {
    Stopped = 1,
    StartPending = 2,
    StopPending = 3,
    Running = 4,
    ContinuePending = 5,
    PausePending = 6,
    Paused = 7,
};

enum class StartType : std::uint32_t { Boot = 0, System = 1, Automatic = 2, Demand = 3, Disabled = 4 };

inline constexpr std::uint32_t OwnProcessType = 0x10;
inline constexpr std::uint32_t NormalErrorControl = 1;
inline constexpr std::uint32_t AcceptsStop = 0x1;

// The defaults describe a stopped own-process service that accepts no controls, has zero exit
// codes and has no process id.
struct ServiceStatus {
    std::uint32_t serviceType = OwnProcessType;
    ServiceState currentState = ServiceState::Stopped;
    std::uint32_t controlsAccepted = 0;
    std::uint32_t win32ExitCode = 0;
    std::uint32_t serviceSpecificExitCode = 0;
    std::uint32_t checkPoint = 0;
    std::uint32_t waitHint = 0;
    std::uint32_t processId = 0;
};

const char* StateName(ServiceState state); // "STOPPED", "RUNNING", ...

} // namespace platform::services
