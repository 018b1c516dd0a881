#pragma once
// Expiry: the messages written before a time leave the quarantine, the oldest first, a batch at a
// time. Each batch's files are deleted first and their rows after, so the keeper's lock is held
// only for the rows and mail is never held up; a file written again since it was indexed stays.
// A message's age is its file's last-write time (when it was quarantined).
#include "index/QuarantineIndex.h"
#include "stores/NoFollowFolder.h"

#include <cstdint>

namespace kvserver {

// Deletes the message files below `root` written before `cutoff` (seconds since the epoch), with
// the scanner's verdict kept beside each; how many messages went.
std::size_t ExpireMessages(QuarantineIndex& index, const NoFollowFolder& root, std::int64_t cutoff, std::size_t batch);

} // namespace kvserver
