#pragma once
// Who owns the other end of a TCP connection made from this machine, as the kernel says it
// through netlink sock_diag. Command callers carry no credentials in their bytes, so trust comes
// from here.
#include <optional>
#include <sys/types.h>

namespace platform::net {

// The uid owning the local peer socket of the connected socket `descriptor`; nothing when the
// kernel cannot say (the peer is on another machine or in another network namespace, it has
// gone, or sock_diag is not available). Callers treat nothing as "not trusted".
std::optional<uid_t> LocalPeerUid(int descriptor);

} // namespace platform::net
