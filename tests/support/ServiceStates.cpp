/*
 * Repeats a status query through Eventually until the service reports the wanted state, then
 * returns the last state queried, so a caller can compare it with wanted.
 */
#include "support/ServiceStates.h"

#include "support/Eventually.h"

namespace testsupport {

using namespace platform::services;

ServiceState WaitForState(const ServiceHandle& service, ServiceState wanted)
{
    ServiceStatus status;
    Eventually([&] {
        service.QueryStatus(status);
        return status.currentState == wanted;
    });
    return status.currentState;
}

} // namespace testsupport
