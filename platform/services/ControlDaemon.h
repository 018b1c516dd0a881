#pragma once
// The service manager's daemon (`kvsc daemon`, run by root): answers the control requests of
// callers that cannot write the registry themselves, over a Unix socket in the prefix's run/
// folder. Each request is checked against the service's access list (ServiceAccess.h) by the
// caller's uid as the kernel gives it (SO_PEERCRED), so that the web account can start the
// filtering service without the service running under the web account's own rights.
#include "errors/ErrorCodes.h"

#include <atomic>
#include <filesystem>

namespace platform::services {

std::filesystem::path ControlSocketPath(); // run/kvsc.sock in the prefix

// Serves until `stop` becomes true (checked several times a second), then removes the socket.
// err::AlreadyExists when another daemon already answers on the socket of this prefix.
ErrorCode RunControlDaemon(const std::atomic<bool>& stop);

} // namespace platform::services
