#pragma once
// Who besides root may control a service, as a Windows service's security descriptor says it: an
// access list kept with the service's key (subkey Security, value ControlAccess, REG_SZ), e.g.
// "korvane-web:query,start,stop". Only root writes the registry, so only root changes it; the
// control daemon reads it for every request of a caller that is not root.
#include "errors/ErrorCodes.h"

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace platform::services {

namespace controlRight {
inline constexpr std::uint32_t Query = 0x1; // query and interrogate the status
inline constexpr std::uint32_t Start = 0x2;
inline constexpr std::uint32_t Stop = 0x4;
inline constexpr std::uint32_t All = Query | Start | Stop;
} // namespace controlRight

using AccessList = std::vector<std::pair<std::string, std::uint32_t>>; // account name, rights

// "a:query,start;b:stop" both ways. Entries with an empty name or an unknown right are skipped
// whole: a list that says more than we understand grants nothing of that entry.
AccessList ParseAccessList(const std::string& text);
std::string FormatAccessList(const AccessList& list);
// "query,start,stop" or "" for none, and back; false for an unknown word.
bool ParseRights(const std::string& text, std::uint32_t& rights);
std::string FormatRights(std::uint32_t rights);

// The control rights that a handle opened with `serviceAccessMask` (serviceAccess::...) needs;
// Delete and configuration rights have none, so they are never granted through the list.
bool RightsForServiceAccess(std::uint32_t serviceAccessMask, std::uint32_t& rights);

AccessList ReadAccessList(const std::string& serviceName);
// Grants `rights` to `account` on the service, replacing what it had; 0 removes the entry. The
// service need not exist yet: the key keeps the list, and creating the service keeps the key.
ErrorCode SetControlAccess(const std::string& serviceName, const std::string& account, std::uint32_t rights);

// What the list grants the account of `uid`; root has every right.
std::uint32_t ControlRightsOf(const std::string& serviceName, uid_t uid);

} // namespace platform::services
