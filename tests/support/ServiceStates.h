#pragma once
// Waiting for a service to reach a state, as tests of the service manager do.
#include "services/ServiceManager.h"


namespace testsupport {

// Queries until the service is in `wanted` (as testsupport::Eventually waits); the last state seen.
platform::services::ServiceState WaitForState(const platform::services::ServiceHandle& service,
                                              platform::services::ServiceState wanted);

} // namespace testsupport
