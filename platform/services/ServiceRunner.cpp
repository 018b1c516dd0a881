#include "services/ServiceRunner.h"

#include "prefix/PrefixModes.h"
#include "registry/Registry.h"
#include "services/ServiceRecord.h"
#include "services/ServiceManager.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::services {

namespace {

void Report(const std::string& name, ServiceState state)
{
    RecordLock lock(name);
    const pid_t self = ::getpid();
    WriteRecord(name, ServiceRecord{self, ProcessStartTime(self).value_or(0), state});
}

void ReportStopped(const std::string& name)
{
    RecordLock lock(name);
    registry::Key key;
    std::uint32_t marked = 0;
    const std::string path = std::string(ServicesKey) + "\\" + name;
    if (registry::Key::Open(registry::RootKey::LocalMachine, path, registry::Access::Read, key) == err::Success &&
        key.QueryDword("DeleteFlag", marked) == err::Success && marked != 0)
        registry::Key::Root(registry::RootKey::LocalMachine).DeleteTree(path);
    // Last of all: once the record is gone the service reads as stopped, and nothing here may
    // touch the prefix after that.
    RemoveRecord(name);
}

sigset_t StopSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    return signals;
}

} // namespace

std::string ServiceNameFromEnvironment()
{
    const char* name = std::getenv(ServiceNameVariable);
    return name ? name : "";
}

int RunService(const std::string& name, const std::function<int()>& run, const std::function<void()>& onStop)
{
    // The stop signals are taken by the watcher only: block them before any thread starts.
    // Run by the manager or in the foreground, a service shares what it makes with the group only.
    ::umask(prefix::ServiceUmask);
    const sigset_t signals = StopSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    Report(name, ServiceState::StartPending);

    // Running is reported before the watcher starts: a stop that came meanwhile waits for it.
    Report(name, ServiceState::Running);
    std::atomic<bool> finished{false};
    std::thread watcher([&] {
        const timespec interval{0, 100'000'000};
        while (!finished) {
            if (sigtimedwait(&signals, nullptr, &interval) > 0) {
                Report(name, ServiceState::StopPending);
                onStop();
                return;
            }
        }
    });
    const int exitCode = run();
    finished = true;
    watcher.join();
    ReportStopped(name);
    return exitCode;
}

int RunInForeground(const std::function<int()>& run, const std::function<void()>& onStop)
{
    sigset_t signals = StopSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread watcher([signals, onStop] {
        int received = 0;
        sigwait(&signals, &received);
        onStop();
    });
    watcher.detach();
    return run();
}

} // namespace platform::services
