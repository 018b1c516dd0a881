/*
 * Runs `kvsc daemon` as a child and runs test bodies in forked children as the calling account;
 * Start must succeed before callers need the daemon, and Stop, also run by the destructor, reaps
 * it.
 */
#include "support/ControlDaemonProcess.h"

#include "support/Eventually.h"

#include "prefix/Prefix.h"
#include "services/ControlDaemon.h"
#include "services/ServiceManager.h"

#include <chrono>
#include <csignal>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace testsupport {

namespace {

constexpr uid_t NobodyUid = 65534;

} // namespace

bool ControlDaemonProcess::Start()
{
    pid_ = ::fork();
    if (pid_ == 0) {
        ::execl(kvsc_.c_str(), kvsc_.c_str(), "daemon", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const std::string socket = platform::services::ControlSocketPath().string();
    if (!Eventually([&] { return ::access(socket.c_str(), F_OK) == 0; }))
        return false;
    if (::geteuid() == 0) {
        // As root the callers become nobody, and 0711 lets them pass through the prefix and run
        // folders to the socket without listing them.
        const auto prefix = platform::prefix::PrefixFolder();
        ::chmod(prefix.c_str(), 0711);
        ::chmod((prefix / "run").c_str(), 0711);
    }
    return true;
}

int ControlDaemonProcess::Stop()
{
    if (pid_ <= 0)
        return -1;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Cleared so the destructor's later Stop returns -1 instead of signalling a pid already
    // reaped.
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ControlCallerAccount()
{
    const passwd* entry = ::getpwuid(::geteuid() == 0 ? NobodyUid : ::geteuid());
    return entry ? entry->pw_name : "";
}

int AsControlCaller(const std::function<int()>& body)
{
    const pid_t child = ::fork();
    if (child == 0) {
        if (::geteuid() == 0) {
            // Groups and gid are dropped before uid, since after setuid the process may no longer
            // change them; exit code 200 marks that failure.
            if (::setgroups(0, nullptr) != 0 || ::setgid(NobodyUid) != 0 || ::setuid(NobodyUid) != 0)
                ::_exit(200);
        } else {
            // Set only in the child, so the test process itself keeps its own way of control.
            platform::services::SetControlThroughDaemon(true);
        }
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace testsupport
