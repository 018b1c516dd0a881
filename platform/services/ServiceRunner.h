#pragma once
// The service's own side: reports its state to the service manager while it runs.
#include <functional>
#include <string>

namespace platform::services {

// The name the service manager started this process under; empty when it did not start it.
std::string ServiceNameFromEnvironment();

// Reports start pending, then running, and calls `run` on this thread. On the stop control
// (SIGTERM, or SIGINT) it reports stop pending and calls `onStop` on another thread, which must
// make `run` return. When `run` has returned it reports stopped (and completes a deletion that was
// asked for meanwhile) and returns what `run` returned.
int RunService(const std::string& name, const std::function<int()>& run, const std::function<void()>& onStop);

// The same outside the service manager ("--foreground"): `run` on this thread until SIGTERM or
// SIGINT, on which `onStop` is called on another thread; nothing is reported.
int RunInForeground(const std::function<int()>& run, const std::function<void()>& onStop);

} // namespace platform::services
