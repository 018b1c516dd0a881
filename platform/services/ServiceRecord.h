#pragma once
// Where a service's run-time state lives: run/<name>.state in the prefix, written by the manager
// when it spawns the service and by the service itself as it starts and stops. A record names the
// process by pid and start time, so a dead service reads as stopped and a reused pid fools nobody.
#include "services/ServiceTypes.h"
#include "errors/ErrorCodes.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

namespace platform::services {

struct ServiceRecord {
    pid_t pid = 0;
    std::uint64_t startTime = 0; // the process's start time, in clock ticks since boot
    ServiceState state = ServiceState::Stopped;
};

// run/ in the prefix, made 2750 when missing: the group may read it and reach the daemon's socket.
std::filesystem::path RunFolder();
ErrorCode EnsureRunFolder();

// The start time of a living process; nullopt when there is no such process.
std::optional<std::uint64_t> ProcessStartTime(pid_t pid);

// Serialises the manager's and the service's changes to one service's record.
class RecordLock {
public:
    explicit RecordLock(const std::string& serviceName);
    ~RecordLock();
    RecordLock(const RecordLock&) = delete;
    RecordLock& operator=(const RecordLock&) = delete;

private:
    int fd_ = -1;
};

// The record of a live process; nullopt when there is none or its process is gone.
std::optional<ServiceRecord> ReadLiveRecord(const std::string& serviceName);
ErrorCode WriteRecord(const std::string& serviceName, const ServiceRecord& record);
void RemoveRecord(const std::string& serviceName);

} // namespace platform::services
