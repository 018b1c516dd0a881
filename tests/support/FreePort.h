#pragma once
#include <cstdint>

namespace testsupport {

// A loopback port that nothing listens on right now.
std::uint16_t FreePort();

// Whether something on this machine accepts connections on the loopback port.
bool PortAccepting(std::uint16_t port);

} // namespace testsupport
