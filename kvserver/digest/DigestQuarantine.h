#pragma once
// What a digest lists for an account, read from the quarantine as root reads it: folder by folder
// through descriptors, never following a link that someone with write access to the quarantine
// may have planted, and never reading more of a message than its head.
#include "stores/NoFollowFolder.h"
#include "domain/digest/DigestMail.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kvserver {

// The account folders below the quarantine root; the administrator's folder has no addresses and
// gets no digest.
std::vector<std::string> DigestAccounts(const NoFollowFolder& root);

struct AccountQuarantine {
    // Of the messages that came into the quarantine after `after` and up to `upTo` (ns since the
    // epoch, by the files' change time), one per message id: the newest `lines`, with their heads
    // read, and how many there are in all.
    std::vector<domain::digest::DigestEntry> entries;
    std::size_t held = 0;
    // The address folders whose names are plain mail addresses, in alphabetical order.
    std::vector<std::string> addresses;
};

// The files that may have come in since a time, by address folder, as the quarantine index knows
// them: only these are looked at instead of every file of the account.
using DigestCandidates = std::map<std::string, std::vector<std::string>>;

AccountQuarantine ReadAccountQuarantine(const NoFollowFolder& account, std::int64_t after, std::int64_t upTo,
                                        std::size_t lines, const DigestCandidates* candidates = nullptr);

} // namespace kvserver
