/*
 * Moves the calling thread into a new UTS namespace with a chosen host name, keeping a descriptor
 * of the old namespace so that Leave, called by the destructor, can rejoin it.
 */
#include "support/ScopedHostName.h"

#include <exception>
#include <fcntl.h>
#include <sched.h>
#include <stdexcept>
#include <unistd.h>

namespace testsupport {

ScopedHostName::ScopedHostName(const std::string& name)
{
    machine_ = ::open("/proc/thread-self/ns/uts", O_RDONLY | O_CLOEXEC);
    // Without the descriptor or the right to unshare, the object stays inactive and the name
    // unchanged; Leave still closes an opened descriptor.
    if (machine_ < 0 || ::unshare(CLONE_NEWUTS) != 0)
        return;
    active_ = true;
    // A failing sethostname rejoins the old namespace first, since no destructor runs for a
    // throwing constructor.
    if (::sethostname(name.data(), name.size()) != 0) {
        Leave();
        throw std::runtime_error("cannot name the test's host " + name);
    }
}

ScopedHostName::~ScopedHostName() { Leave(); }

void ScopedHostName::Leave()
{
    if (active_ && ::setns(machine_, CLONE_NEWUTS) != 0)
        std::terminate(); // the rest of the process would run under the test's name
    active_ = false;
    if (machine_ >= 0)
        ::close(machine_);
    machine_ = -1;
}

} // namespace testsupport
