#pragma once
// A host name of the test's choosing for the calling thread, for code that proposes or sends the
// machine's name: as root the thread gets a UTS namespace of its own with that name, and goes back
// to the machine's when this ends. Without the right to do so the machine's name stays; Active()
// tells which.
#include <string>

namespace testsupport {

class ScopedHostName {
public:
    explicit ScopedHostName(const std::string& name);
    ~ScopedHostName();
    ScopedHostName(const ScopedHostName&) = delete;
    ScopedHostName& operator=(const ScopedHostName&) = delete;

    bool Active() const { return active_; }

private:
    void Leave();

    int machine_ = -1; // the namespace to go back to
    bool active_ = false;
};

} // namespace testsupport
