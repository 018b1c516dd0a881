#pragma once
// Waiting for a service to reach a state, as tests of the service manager do.
#include "services/ServiceManager.h"

#include <chrono>

namespace testsupport {

// Queries until the service is in `wanted` or `limit` has passed; the last state seen.
platform::services::ServiceState WaitForState(const platform::services::ServiceHandle& service,
                                              platform::services::ServiceState wanted,
                                              std::chrono::milliseconds limit = std::chrono::seconds(10));

} // namespace testsupport
