#pragma once
// The service manager's routines of the configuration program: each opens what it needs, does
// one thing, reports a failure in a message box whose caption names the failed call, and closes
// everything again.
#include <chrono>
#include <string>

class QWidget;

namespace kvinstall {

inline constexpr const char* FilteringServiceName = "Korvane Enterprise";
// The web server's service, under the two names it has gone by.
inline constexpr const char* WebServiceNames[] = {"World Wide Web Publishing", "World Wide Web Publishing Service"};

// Asks the service to start and does not wait for it to run; true when the start was accepted.
// runningIsStarted: a service that already runs (the package starts the scanner) is no failure.
bool StartNamedService(QWidget* owner, const std::string& name, bool reportOpenFailure, bool runningIsStarted = false);
// Sends the stop control and does not wait for the service to stop.
void StopNamedService(QWidget* owner, const std::string& name, bool reportOpenFailure);
// The filtering service, started automatically, running the program folder's kvserver.exe.
void CreateFilteringService(QWidget* owner);
void DeleteFilteringService(QWidget* owner);

// Polls the service's state until it is stopped, gone or cannot be looked at, for at most `limit`;
// false when the limit passed first.
// Reports nothing: the caller goes on either way.
bool WaitForServiceStopped(const std::string& name, std::chrono::milliseconds limit);

} // namespace kvinstall
