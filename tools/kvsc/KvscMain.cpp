// kvsc: controls services from the command line, for administrators, scripts and boot.
#include "files/PathTranslation.h"
#include "services/ControlDaemon.h"
#include "services/ServiceAccess.h"
#include "services/ServiceManager.h"
#include "errors/SystemMessages.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <sys/stat.h>
#include <thread>
#include <string>
#include <vector>

namespace {

using namespace platform;
using namespace platform::services;

// Writes the failing call, the numeric code and its message text to stderr without a trailing
// newline, then returns 1. Callers can return that as the exit status, or add it to a count as
// Boot does.
int Fail(const std::string& call, ErrorCode code)
{
    std::cerr << "kvsc: " << call << " failed " << code << ": " << SystemMessageText(code);
    return 1;
}

// Prints the state as its number and as its name, then the process id. Query, start and stop all
// use this same block.
void PrintStatus(const std::string& name, const ServiceStatus& status)
{
    std::cout << "SERVICE_NAME: " << name << "\n"
              << "        STATE              : " << static_cast<std::uint32_t>(status.currentState) << "  "
              << StateName(status.currentState) << "\n"
              << "        PID                : " << status.processId << "\n";
}

// A Linux path becomes the drive path that the service key holds; a drive path stays.
std::string DrivePath(const std::string& program)
{
    // A path that is already a drive path is stored exactly as given.
    if (files::IsDrivePath(program))
        return program;
    std::string windowsPath;
    // A relative path resolves against the current directory, and lexically_normal drops "." and
    // ".." segments before translation: run from /opt, "bin/../svc" becomes /opt/svc.
    const std::string absolute = std::filesystem::absolute(program).lexically_normal().string();
    // If translation does not succeed, the absolute Linux path is stored instead of failing the
    // create.
    return files::ToWindowsPath(absolute, windowsPath) == err::Success ? windowsPath : absolute;
}

int Create(const ServiceManager& manager, const std::string& name, const std::string& program)
{
    ServiceHandle service;
    // The display name is the service name. The start type is always Automatic, so every service
    // made here is one that boot, daemon and shutdown act on.
    if (const ErrorCode code = manager.CreateService(name, name, StartType::Automatic, DrivePath(program), service);
        code != err::Success)
        return Fail("CreateService", code);
    std::cout << "[SC] CreateService SUCCESS\n";
    return 0;
}

// Each verb asks for the one right it needs, so that an account that may only query queries.
std::uint32_t AccessFor(const std::string& verb)
{
    // Any verb other than query, start or stop gets Delete. main passes Control only the four
    // known verbs, so in practice that last case is "delete".
    if (verb == "query")
        return serviceAccess::QueryStatus;
    if (verb == "start")
        return serviceAccess::Start | serviceAccess::QueryStatus;
    if (verb == "stop")
        return serviceAccess::Stop;
    return serviceAccess::Delete;
}

int Control(const ServiceManager& manager, const std::string& verb, const std::string& name)
{
    ServiceHandle service;
    if (const ErrorCode code = manager.OpenService(name, AccessFor(verb), service); code != err::Success)
        return Fail("OpenService", code);
    ServiceStatus status;
    if (verb == "query") {
        service.QueryStatus(status);
        PrintStatus(name, status);
        return 0;
    }
    if (verb == "start") {
        if (const ErrorCode code = service.Start(); code != err::Success)
            return Fail("StartService", code);
        service.QueryStatus(status);
        PrintStatus(name, status);
        return 0;
    }
    if (verb == "stop") {
        if (const ErrorCode code = service.Stop(status); code != err::Success)
            return Fail("ControlService", code);
        PrintStatus(name, status);
        return 0;
    }
    // Only "delete" reaches this point, because every other verb main accepts has returned above.
    if (const ErrorCode code = service.Delete(); code != err::Success)
        return Fail("DeleteService", code);
    std::cout << "[SC] DeleteService SUCCESS\n";
    return 0;
}

int Boot(const ServiceManager& manager)
{
    // Failures are counted instead of stopping, so one broken service does not keep the rest from
    // starting.
    int failures = 0;
    for (const std::string& name : manager.AutomaticServices()) {
        ServiceHandle service;
        ErrorCode code = manager.OpenService(name, serviceAccess::Start, service);
        if (code == err::Success)
            code = service.Start();
        // A service that is already running counts as started, so running boot again, or running
        // it after daemon, still exits 0.
        if (code == err::Success || code == err::ServiceAlreadyRunning)
            std::cout << "started " << name << "\n";
        else
            failures += Fail("StartService " + name, code);
    }
    // Every failed service adds 1 through Fail. Any failure gives exit status 1, however many
    // there were.
    return failures == 0 ? 0 : 1;
}

int Access(const std::string& name, const std::string& account, const std::string& rightsText)
{
    std::uint32_t rights = 0;
    // "none" skips parsing and leaves rights at 0. Text that does not parse exits with 2, the same
    // status as a usage error.
    if (rightsText != "none" && !ParseRights(rightsText, rights)) {
        std::cerr << "kvsc: rights are query, start and stop, separated by commas, or none\n";
        return 2;
    }
    if (const ErrorCode code = SetControlAccess(name, account, rights); code != err::Success)
        return Fail("SetControlAccess", code);
    // The list is read back after the change and printed, so the output shows what is now in
    // force. An empty list prints "root only".
    const std::string list = FormatAccessList(ReadAccessList(name));
    std::cout << name << ": " << (list.empty() ? "root only" : list) << "\n";
    return 0;
}

// The automatic services end with the daemon, as they began with it: each running one gets the
// stop control, then the daemon waits for all of them to have stopped, so that whoever stopped the
// daemon (systemd, an administrator) finds nothing of it left running.
int StopAutomaticServices(const ServiceManager& manager)
{
    // The one 25-second deadline covers all services together, not each one in turn.
    constexpr auto StopWait = std::chrono::seconds(25);
    std::vector<ServiceHandle> stopping;
    // The first pass sends stop to every automatic service before waiting on any, so they shut
    // down in parallel. A service that cannot be opened or refuses the stop is skipped and is not
    // counted as a failure.
    for (const std::string& name : manager.AutomaticServices()) {
        ServiceHandle service;
        if (manager.OpenService(name, serviceAccess::Stop | serviceAccess::QueryStatus, service) != err::Success)
            continue;
        ServiceStatus status;
        if (service.Stop(status) == err::Success)
            stopping.push_back(service);
    }
    const auto deadline = std::chrono::steady_clock::now() + StopWait;
    int failures = 0;
    for (const ServiceHandle& service : stopping) {
        ServiceStatus status;
        // Polls every 100 ms until the query fails, the service reports Stopped, or the shared
        // deadline passes. The check below judges by the last status read.
        while (service.QueryStatus(status) == err::Success && status.currentState != ServiceState::Stopped &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (status.currentState == ServiceState::Stopped) {
            std::cout << "stopped " << service.Name() << "\n";
        } else {
            std::cerr << "kvsc: " << service.Name() << " has not stopped\n";
            ++failures;
        }
    }
    // Returns the number of services that did not stop in time. Daemon and main turn any nonzero
    // count into exit status 1.
    return failures;
}

// Starts the automatic services, then answers other accounts' control requests until SIGTERM or
// SIGINT, then stops the automatic services.
int Daemon(const ServiceManager& manager)
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    // Blocking SIGTERM and SIGINT before any thread starts means the watcher and every later
    // thread inherit the mask. The signals then stay pending for sigwait instead of ending the
    // process, so this must come before Boot and before the watcher is created.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // What the daemon creates (its socket's folder, the services' state) is no one else's to write.
    ::umask(027);
    // Failures at boot do not stop the daemon. They only make its final exit status 1.
    const int bootResult = Boot(manager);
    std::atomic<bool> stop{false};
    std::thread watcher([&] {
        int received = 0;
        // sigwait returns as soon as SIGTERM or SIGINT is pending. Setting stop then tells
        // RunControlDaemon, which holds the flag by reference, to end.
        sigwait(&signals, &received);
        stop = true;
    });
    const ErrorCode code = RunControlDaemon(stop);
    if (code != err::Success) {
        ::kill(::getpid(), SIGTERM); // lets the watcher end
        watcher.join();
        return Fail("kvsc daemon", code);
    }
    watcher.join();
    // Services are stopped only after the control loop has ended and the watcher has been joined.
    const int stopFailures = StopAutomaticServices(manager);
    return bootResult == 0 && stopFailures == 0 ? 0 : 1;
}

int Usage()
{
    std::cerr << "usage: kvsc create NAME PROGRAM   (PROGRAM as a Linux or a drive path; starts automatically)\n"
                 "       kvsc query|start|stop|delete NAME\n"
                 "       kvsc access NAME ACCOUNT query,start,stop|none\n"
                 "                                  (what ACCOUNT may do to NAME through the daemon)\n"
                 "       kvsc boot                  (starts every automatic service)\n"
                 "       kvsc daemon                (boot, then answers other accounts until stopped;\n"
                 "                                  stops the automatic services as it ends)\n"
                 "       kvsc shutdown              (stops every automatic service and waits for it)\n";
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    // The program name is left out, so arguments[0] is the verb.
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.empty())
        return Usage();
    const std::string& verb = arguments[0];
    const bool changes =
        verb == "create" || verb == "delete" || verb == "access" || verb == "daemon" || verb == "shutdown";
    ServiceManager manager;
    if (const ErrorCode code = ServiceManager::Open(changes ? ManagerAccess::All : ManagerAccess::Connect, manager);
        code != err::Success)
        return Fail("OpenSCManager", code);
    // Each verb needs an exact argument count. A known verb with the wrong count falls through to
    // Usage and exit status 2.
    if (verb == "create" && arguments.size() == 3)
        return Create(manager, arguments[1], arguments[2]);
    if ((verb == "query" || verb == "start" || verb == "stop" || verb == "delete") && arguments.size() == 2)
        return Control(manager, verb, arguments[1]);
    if (verb == "access" && arguments.size() == 4)
        return Access(arguments[1], arguments[2], arguments[3]);
    if (verb == "boot" && arguments.size() == 1)
        return Boot(manager);
    if (verb == "daemon" && arguments.size() == 1)
        return Daemon(manager);
    if (verb == "shutdown" && arguments.size() == 1)
        return StopAutomaticServices(manager) == 0 ? 0 : 1;
    return Usage();
}
