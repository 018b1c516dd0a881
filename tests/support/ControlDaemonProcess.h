#pragma once
// `kvsc daemon` on the current test prefix, and callers of it: as root a caller is a child that
// becomes `nobody` (reaching the prefix as the group does on an installed system); as a normal
// user it is a child of this user forced through the daemon, so the access list is checked the
// same way (it names the account that calls).
#include <functional>
#include <string>
#include <sys/types.h>

namespace testsupport {

class ControlDaemonProcess {
public:
    explicit ControlDaemonProcess(std::string kvscPath) : kvsc_(std::move(kvscPath)) {}
    ~ControlDaemonProcess() { Stop(); }
    ControlDaemonProcess(const ControlDaemonProcess&) = delete;
    ControlDaemonProcess& operator=(const ControlDaemonProcess&) = delete;

    // Starts it and waits for its socket; false when it did not come up.
    bool Start();
    // SIGTERM, then its exit code (-1 when it was not running or did not exit normally).
    int Stop();

private:
    std::string kvsc_;
    pid_t pid_ = -1;
};

// The account that AsControlCaller runs as.
std::string ControlCallerAccount();

// Runs `body` in a child as that account; the child's exit code is what `body` returned.
int AsControlCaller(const std::function<int()>& body);

} // namespace testsupport
