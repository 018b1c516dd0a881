#pragma once
// Which account a recipient belongs to: the account folder of the quarantine holding an address
// folder named after the address, without case. Asked for every recipient, so the answer comes
// from an index of the whole quarantine, used again only while nothing it rests on changed.
#include <optional>
#include <string>

namespace kvserver {

struct QuarantinePlace {
    std::string account;       // the account folder's name
    std::string addressFolder; // the address folder's name as it stands on disk
};

// The place of `address` in the quarantine at `root` (MailPath, a drive path); nothing when no
// account holds it or the root is unset or missing. An account or address folder added, removed
// or renamed counts from the next call on.
std::optional<QuarantinePlace> FindAccountOf(const std::string& root, const std::string& address);

} // namespace kvserver
