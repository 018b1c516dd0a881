#pragma once
// One control request to the daemon and its answer: the request line is
// "<verb> <access> <service name>\n", the answer "<error> <state> <pid> <controls>\n".
#include "services/ServiceTypes.h"
#include "errors/ErrorCodes.h"

#include <cstdint>
#include <optional>
#include <string>

namespace platform::services {

enum class ControlVerb { Open, QueryStatus, Interrogate, Start, Stop };

struct ControlRequest {
    ControlVerb verb = ControlVerb::QueryStatus;
    std::uint32_t access = 0; // serviceAccess bits: what Open asks for
    std::string serviceName;
};

struct ControlReply {
    ErrorCode code = err::Success;
    ServiceStatus status;
};

std::string FormatRequest(const ControlRequest& request);
std::optional<ControlRequest> ParseRequest(const std::string& line); // the line without its LF
std::string FormatReply(const ControlReply& reply);
std::optional<ControlReply> ParseReply(const std::string& line);

// Sends the request to this prefix's daemon and waits for its answer; err::ServiceRequestTimeout
// when no daemon answers.
ControlReply SendControlRequest(const ControlRequest& request);

// Whether the daemon's socket is there for this caller to reach.
bool ControlDaemonReachable();

} // namespace platform::services
