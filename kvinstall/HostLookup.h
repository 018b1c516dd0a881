#pragma once
#include <string>

namespace kvinstall {

// The first IPv4 address of a host name in dotted form, empty when the name does not resolve.
// An empty name is this machine. Blocks while the resolver works.
std::string LookupHostAddress(const std::string& hostName);

} // namespace kvinstall
