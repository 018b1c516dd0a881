#include "support/ServiceStates.h"

#include <thread>

namespace testsupport {

using namespace platform::services;

ServiceState WaitForState(const ServiceHandle& service, ServiceState wanted, std::chrono::milliseconds limit)
{
    ServiceStatus status;
    for (auto deadline = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < deadline;) {
        service.QueryStatus(status);
        if (status.currentState == wanted)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status.currentState;
}

} // namespace testsupport
