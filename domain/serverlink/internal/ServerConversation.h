#pragma once
// One conversation with the filtering service: greeting, UID frame, the command, QIT frame. The
// replies are only logged; the caller learns nothing of the outcome.
#include "domain/protocol/CommandFrame.h"

#include <string>

namespace korvane {

inline constexpr std::uint16_t FilteringServicePort = 25;
// A service that accepts but never greets must not hold a web request for ever.
inline constexpr int GreetingAttempts = 3;

void SendServerCommand(const std::string& host, const std::string& userId, const CommandFrame& frame);

} // namespace korvane
