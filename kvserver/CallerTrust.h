#pragma once
// Who may command the filtering service: a caller on this machine whose socket belongs to a
// trusted account, as the kernel says; another machine only when its address is listed.
#include <netinet/in.h>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kvserver {

bool IsOwnAddress(const in_addr& address);

struct CallerTrust {
    std::vector<uid_t> accounts;      // local accounts that may command
    std::vector<in_addr> otherHosts;  // remote addresses that may command

    bool Allows(int descriptor, const in_addr& peer) const;
};

// The uid of a local caller, for the log; nothing for a remote one or when the kernel cannot say.
std::optional<uid_t> CallerUid(int descriptor, const in_addr& peer);

// The web account's uid, when the account exists.
std::optional<uid_t> WebAccountUid();

} // namespace kvserver
