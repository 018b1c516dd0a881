#pragma once
// The service manager: services are keys under HKLM\System\CurrentControlSet\Services with the
// values Type, Start, ErrorControl, ImagePath and DisplayName, as on Windows, so that a service's
// key may hold its own settings too. Starting spawns the image as a detached process; stopping
// sends it SIGTERM; its state is what the process last reported (see ServiceRecord.h). A caller
// that cannot write the registry (the web account) queries and controls services through the
// manager's daemon (ControlDaemon.h), which root runs and which checks the service's access list.
#include "services/ServiceTypes.h"
#include "errors/ErrorCodes.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::services {

enum class ManagerAccess {
    Connect, // query and control services
    All,     // also create and delete them: needs a registry that this caller can write
};

namespace serviceAccess {
inline constexpr std::uint32_t QueryStatus = 0x0004;
inline constexpr std::uint32_t Start = 0x0010;
inline constexpr std::uint32_t Stop = 0x0020;
inline constexpr std::uint32_t Interrogate = 0x0080;
inline constexpr std::uint32_t Delete = 0x10000;
inline constexpr std::uint32_t All = 0xF01FF;
} // namespace serviceAccess

// The environment variable through which a started service learns its name.
inline constexpr const char* ServiceNameVariable = "KORVANE_SERVICE_NAME";

class ServiceHandle {
public:
    ServiceHandle() = default;

    ErrorCode Start() const;
    // The stop control: err::ServiceNotActive (1062) when the service is not running. `status` is
    // filled in either way.
    ErrorCode Stop(ServiceStatus& status) const;
    // The status with the service's answer; err::ServiceNotActive for a service that is not
    // running, with the status still filled in.
    ErrorCode Interrogate(ServiceStatus& status) const;
    ErrorCode QueryStatus(ServiceStatus& status) const;
    // Deletes the key now when the service is stopped, else marks it; the key goes when it stops.
    ErrorCode Delete() const;

    bool IsOpen() const { return !name_.empty(); }
    void Close() { name_.clear(); }
    const std::string& Name() const { return name_; }

private:
    friend class ServiceManager;
    ServiceHandle(std::string name, std::uint32_t access, bool viaDaemon)
        : name_(std::move(name)), access_(access), viaDaemon_(viaDaemon)
    {
    }
    bool Allows(std::uint32_t right) const { return (access_ & right) == right; }

    std::string name_;
    std::uint32_t access_ = 0;
    bool viaDaemon_ = false;
};

class ServiceManager {
public:
    ServiceManager() = default;

    // err::AccessDenied (5) when the caller cannot read the registry, or for full access when it
    // cannot write it. A caller that is not root and cannot write the registry gets, for
    // Connect, a manager that asks the daemon when one is listening in this prefix.
    static ErrorCode Open(ManagerAccess access, ServiceManager& manager);
    // The manager on this caller's own rights, never through the daemon: the daemon's own.
    static ErrorCode OpenLocal(ManagerAccess access, ServiceManager& manager);

    // err::ServiceExists (1073) when the service exists. A key that holds settings but no service
    // values becomes the service and keeps its settings. `imagePath` is a drive path.
    ErrorCode CreateService(const std::string& name, const std::string& displayName, StartType startType,
                            const std::string& imagePath, ServiceHandle& service) const;
    // err::ServiceDoesNotExist (1060) for a name that is not a service.
    ErrorCode OpenService(const std::string& name, std::uint32_t access, ServiceHandle& service) const;
    // Names of the services that start automatically.
    std::vector<std::string> AutomaticServices() const;

    bool IsOpen() const { return open_; }
    void Close() { open_ = false; }
    bool ThroughDaemon() const { return viaDaemon_; }

private:
    bool open_ = false;
    ManagerAccess access_ = ManagerAccess::Connect;
    bool viaDaemon_ = false;
};

// A fault for tests: while set to an error, every Open of the manager in this process fails with
// it, as root too. err::Success clears it.
void SetManagerOpenFault(ErrorCode code);

// For tests that run as the registry's owner: while set, Open(Connect) goes through the daemon
// as it does for a caller that cannot write the registry.
void SetControlThroughDaemon(bool throughDaemon);

// The quoted form of a drive path, as ImagePath holds it; a path already in quotes stays as it is.
std::string QuotedImagePath(std::string_view windowsPath);

} // namespace platform::services
