/*
 * Runs services as registry keys holding their configuration, with each service's run state in a
 * per-service record that RecordLock guards across processes. Open decides once per manager
 * whether Connect access works locally or forwards to root's daemon, and OpenService passes that
 * choice on to the handle. Each handle method then either sends one request through AskDaemon, or
 * reads the key, checks the live record and spawns or signals the process itself. Deleting a
 * running service only sets DeleteFlag; the next CurrentRecord that finds no live process removes
 * the key and the record. The test hooks managerFault and forcedThroughDaemon are state shared by
 * the whole process.
 */
#include "services/ServiceManager.h"

#include "files/PathTranslation.h"
#include "prefix/Prefix.h"
#include "registry/Registry.h"
#include "services/ControlRequest.h"
#include "services/ServiceRecord.h"
#include "services/ServiceSpawn.h"

#include <atomic>
#include <csignal>
#include <cerrno>
#include <unistd.h>

namespace platform::services {

namespace {

using registry::Access;
using registry::Key;
using registry::RootKey;

std::string KeyPath(const std::string& name) { return std::string(ServicesKey) + "\\" + name; }

struct ServiceConfig {
    std::string imagePath;
    StartType startType = StartType::Demand;
    bool markedForDelete = false;
};

// The service values of a key; false when the key is missing or holds none.
bool ReadConfig(const std::string& name, ServiceConfig& config)
{
    Key key;
    if (Key::Open(RootKey::LocalMachine, KeyPath(name), Access::Read, key) != err::Success)
        return false;
    std::uint32_t type = 0, start = 0, deleteFlag = 0;
    // Both ImagePath and Type must be present, so a key that holds only settings is no service;
    // CreateService relies on this to take over such a key. A missing Start leaves Demand.
    if (key.QueryString("ImagePath", 4096, config.imagePath) != err::Success || key.QueryDword("Type", type) != err::Success)
        return false;
    if (key.QueryDword("Start", start) == err::Success)
        config.startType = static_cast<StartType>(start);
    config.markedForDelete = key.QueryDword("DeleteFlag", deleteFlag) == err::Success && deleteFlag != 0;
    return true;
}

bool IsValidName(const std::string& name)
{
    // A backslash would name a deeper registry key. The 256 limit matches the name length that
    // AutomaticServices passes to EnumSubKey.
    return !name.empty() && name.size() <= 256 && name.find_first_of("\\/") == std::string::npos;
}

// Whether this caller may change the registry: the file, or the folder that will hold it.
bool RegistryWritable()
{
    // When the database exists, its own write permission decides. Otherwise the prefix folder must
    // be writable, and a folder that does not exist yet also counts as writable.
    const auto database = prefix::RegistryDatabasePath();
    if (::access(database.c_str(), F_OK) == 0)
        return ::access(database.c_str(), W_OK) == 0;
    const auto folder = prefix::PrefixFolder();
    return ::access(folder.c_str(), F_OK) != 0 || ::access(folder.c_str(), W_OK) == 0;
}

bool RegistryReadable()
{
    const auto database = prefix::RegistryDatabasePath();
    // A database that does not exist yet counts as readable.
    return ::access(database.c_str(), F_OK) != 0 || ::access(database.c_str(), R_OK) == 0;
}

ServiceStatus StatusOf(const std::optional<ServiceRecord>& record)
{
    ServiceStatus status;
    if (record) {
        status.currentState = record->state;
        status.processId = static_cast<std::uint32_t>(record->pid);
        // Only a Running service reports that it accepts stop, matching the state check in Stop.
        status.controlsAccepted = record->state == ServiceState::Running ? AcceptsStop : 0;
    }
    return status;
}

// A marked service's key goes once its process is gone.
void FinishDeletionIfMarked(const std::string& name)
{
    ServiceConfig config;
    if (ReadConfig(name, config) && config.markedForDelete) {
        Key::Root(RootKey::LocalMachine).DeleteTree(KeyPath(name));
        RemoveRecord(name);
    }
}

std::optional<ServiceRecord> CurrentRecord(const std::string& name)
{
    // Has a side effect: when no live process remains, a service marked for deletion loses its key
    // and record here.
    auto record = ReadLiveRecord(name);
    if (!record)
        FinishDeletionIfMarked(name);
    return record;
}

} // namespace

const char* StateName(ServiceState state)
{
    switch (state) {
    case ServiceState::Stopped: return "STOPPED";
    case ServiceState::StartPending: return "START_PENDING";
    case ServiceState::StopPending: return "STOP_PENDING";
    case ServiceState::Running: return "RUNNING";
    case ServiceState::ContinuePending: return "CONTINUE_PENDING";
    case ServiceState::PausePending: return "PAUSE_PENDING";
    case ServiceState::Paused: return "PAUSED";
    }
    // Reached only for a value outside the enumeration.
    return "UNKNOWN";
}

// A caller that quotes the path itself, as installers do for a folder with blanks, gets it as given.
std::string QuotedImagePath(std::string_view windowsPath)
{
    // Only a path that both starts and ends with a quote is kept as given; C:\a b\x.exe becomes
    // "C:\a b\x.exe" in quotes.
    if (windowsPath.size() >= 2 && windowsPath.front() == '"' && windowsPath.back() == '"')
        return std::string(windowsPath);
    return "\"" + std::string(windowsPath) + "\"";
}

namespace {

ErrorCode managerFault = err::Success;
std::atomic<bool> forcedThroughDaemon{false};

// Root, and whoever owns the registry, spawn and signal services themselves; anyone else would
// spawn the service under their own account, so they ask root's daemon.
bool GoesThroughDaemon()
{
    if (forcedThroughDaemon)
        return true;
    // Root never forwards, nor does a caller that can write the registry. With no reachable daemon
    // the caller falls back to a local open, which may then fail with AccessDenied.
    return ::geteuid() != 0 && !RegistryWritable() && ControlDaemonReachable();
}

ControlReply AskDaemon(ControlVerb verb, const std::string& name, std::uint32_t access = 0)
{
    // Only Open uses `access`; the other verbs send 0.
    return SendControlRequest(ControlRequest{verb, access, name});
}

} // namespace

void SetManagerOpenFault(ErrorCode code) { managerFault = code; }

void SetControlThroughDaemon(bool throughDaemon) { forcedThroughDaemon = throughDaemon; }

ErrorCode ServiceManager::Open(ManagerAccess access, ServiceManager& manager)
{
    if (managerFault != err::Success)
        return managerFault;
    // Only Connect can be forwarded, since the daemon neither creates nor deletes. Such a manager
    // checks no registry permission here; the daemon checks each request.
    if (access == ManagerAccess::Connect && GoesThroughDaemon()) {
        manager.open_ = true;
        manager.access_ = access;
        manager.viaDaemon_ = true;
        return err::Success;
    }
    return OpenLocal(access, manager);
}

ErrorCode ServiceManager::OpenLocal(ManagerAccess access, ServiceManager& manager)
{
    if (managerFault != err::Success)
        return managerFault;
    if (!RegistryReadable() || (access == ManagerAccess::All && !RegistryWritable()))
        return err::AccessDenied;
    manager.open_ = true;
    manager.access_ = access;
    manager.viaDaemon_ = false;
    return err::Success;
}

ErrorCode ServiceManager::CreateService(const std::string& name, const std::string& displayName, StartType startType,
                                        const std::string& imagePath, ServiceHandle& service) const
{
    if (!open_)
        return err::InvalidHandle;
    if (access_ != ManagerAccess::All)
        return err::AccessDenied;
    if (!IsValidName(name))
        return err::InvalidName;
    ServiceConfig existing;
    // An existing service, or one marked for deletion, refuses creation. A key with settings but
    // without ImagePath and Type passes and is filled in.
    if (ReadConfig(name, existing))
        return existing.markedForDelete ? err::ServiceMarkedForDelete : err::ServiceExists;
    Key key;
    ErrorCode code = Key::Create(RootKey::LocalMachine, KeyPath(name), Access::ReadWrite, key);
    if (code == err::Success)
        code = key.SetDword("Start", static_cast<std::uint32_t>(startType));
    if (code == err::Success)
        code = key.SetDword("ErrorControl", NormalErrorControl);
    if (code == err::Success)
        code = key.SetString("DisplayName", displayName);
    if (code == err::Success)
        code = key.SetString("ObjectName", "LocalSystem");
    if (code == err::Success)
        code = key.SetString("ImagePath", QuotedImagePath(imagePath));
    // Type last: until it is there the key is no service.
    if (code == err::Success)
        code = key.SetDword("Type", OwnProcessType);
    if (code != err::Success)
        return code;
    // The creator's handle is local and carries every service access right.
    service = ServiceHandle(name, serviceAccess::All, false);
    return err::Success;
}

ErrorCode ServiceManager::OpenService(const std::string& name, std::uint32_t access, ServiceHandle& service) const
{
    if (!open_)
        return err::InvalidHandle;
    if (!IsValidName(name))
        return err::InvalidName;
    if (viaDaemon_) {
        // The daemon checks that the service exists and that the list grants the rights. The
        // handle then keeps the requested mask, so Allows still filters on this side.
        if (const ErrorCode code = AskDaemon(ControlVerb::Open, name, access).code; code != err::Success)
            return code;
        service = ServiceHandle(name, access, true);
        return err::Success;
    }
    // Called only for its side effect; its result is ignored.
    CurrentRecord(name); // completes a deletion whose service has stopped meanwhile
    ServiceConfig config;
    if (!ReadConfig(name, config))
        return err::ServiceDoesNotExist;
    service = ServiceHandle(name, access, false);
    return err::Success;
}

std::vector<std::string> ServiceManager::AutomaticServices() const
{
    std::vector<std::string> names;
    Key services;
    if (Key::Open(RootKey::LocalMachine, ServicesKey, Access::Read, services) != err::Success)
        return names;
    std::string name;
    // Enumeration stops at the first index that fails. Subkeys without service values are skipped,
    // and so are services marked for deletion.
    for (std::uint32_t index = 0; services.EnumSubKey(index, 256, name) == err::Success; ++index) {
        ServiceConfig config;
        if (ReadConfig(name, config) && config.startType == StartType::Automatic && !config.markedForDelete)
            names.push_back(name);
    }
    return names;
}

ErrorCode ServiceHandle::Start() const
{
    if (!IsOpen())
        return err::InvalidHandle;
    if (!Allows(serviceAccess::Start))
        return err::AccessDenied;
    if (viaDaemon_)
        return AskDaemon(ControlVerb::Start, name_).code;
    // One start at a time per service, across processes: two managers starting it start it once.
    RecordLock lock(name_);
    ServiceConfig config;
    // A key that has disappeared since the handle was opened also yields ServiceMarkedForDelete.
    if (!ReadConfig(name_, config) || config.markedForDelete)
        return err::ServiceMarkedForDelete;
    if (config.startType == StartType::Disabled)
        return err::ServiceDisabled;
    // Only a live record blocks the start; a record whose process is gone does not.
    if (ReadLiveRecord(name_))
        return err::ServiceAlreadyRunning;
    pid_t pid = 0;
    if (const ErrorCode code = SpawnDetached(config.imagePath, name_, pid); code != err::Success)
        return code;
    // The start time is stored next to the pid in the record; none means the process had already
    // exited.
    const auto startTime = ProcessStartTime(pid);
    if (!startTime)
        return err::ServiceRequestTimeout; // it ended before it could report anything
    // Begins as StartPending; later states come from what the process reports.
    return WriteRecord(name_, ServiceRecord{pid, *startTime, ServiceState::StartPending});
}

ErrorCode ServiceHandle::Stop(ServiceStatus& status) const
{
    if (!IsOpen())
        return err::InvalidHandle;
    if (!Allows(serviceAccess::Stop))
        return err::AccessDenied;
    if (viaDaemon_) {
        const ControlReply reply = AskDaemon(ControlVerb::Stop, name_);
        status = reply.status;
        return reply.code;
    }
    RecordLock lock(name_);
    auto record = CurrentRecord(name_);
    // Status is filled before any early return, so failures still report it.
    status = StatusOf(record);
    if (!record)
        return err::ServiceNotActive;
    if (record->state != ServiceState::Running)
        return err::ServiceCannotAcceptControl;
    // If the signal cannot be sent, the record is left unchanged.
    if (::kill(record->pid, SIGTERM) != 0)
        return err::ServiceNotActive;
    record->state = ServiceState::StopPending;
    // The result of writing the record is ignored; Success is returned either way.
    WriteRecord(name_, *record);
    status = StatusOf(record);
    return err::Success;
}

ErrorCode ServiceHandle::Interrogate(ServiceStatus& status) const
{
    if (!IsOpen())
        return err::InvalidHandle;
    if (!Allows(serviceAccess::Interrogate))
        return err::AccessDenied;
    if (viaDaemon_) {
        const ControlReply reply = AskDaemon(ControlVerb::Interrogate, name_);
        status = reply.status;
        return reply.code;
    }
    const auto record = CurrentRecord(name_);
    status = StatusOf(record);
    // Locally this reports the record's state without asking the process.
    return record ? err::Success : err::ServiceNotActive;
}

ErrorCode ServiceHandle::QueryStatus(ServiceStatus& status) const
{
    if (!IsOpen())
        return err::InvalidHandle;
    if (!Allows(serviceAccess::QueryStatus))
        return err::AccessDenied;
    if (viaDaemon_) {
        const ControlReply reply = AskDaemon(ControlVerb::QueryStatus, name_);
        status = reply.status;
        return reply.code;
    }
    // Succeeds even when no process is running, with the status StatusOf gives for no record.
    status = StatusOf(CurrentRecord(name_));
    return err::Success;
}

ErrorCode ServiceHandle::Delete() const
{
    if (!IsOpen())
        return err::InvalidHandle;
    // Handles that go through the daemon can never delete, whatever access they were opened with.
    if (!Allows(serviceAccess::Delete) || viaDaemon_)
        return err::AccessDenied; // only the registry's writers delete services
    RecordLock lock(name_);
    ServiceConfig config;
    if (!ReadConfig(name_, config) || config.markedForDelete)
        return err::ServiceMarkedForDelete;
    // A running service is only flagged; FinishDeletionIfMarked removes the key once its process
    // is gone.
    if (ReadLiveRecord(name_)) {
        Key key;
        ErrorCode code = Key::Open(RootKey::LocalMachine, KeyPath(name_), Access::Write, key);
        return code == err::Success ? key.SetDword("DeleteFlag", 1) : code;
    }
    // The record goes before the key, so a failed tree delete leaves a service with no record,
    // which counts as not running.
    RemoveRecord(name_);
    return Key::Root(RootKey::LocalMachine).DeleteTree(KeyPath(name_));
}

} // namespace platform::services
