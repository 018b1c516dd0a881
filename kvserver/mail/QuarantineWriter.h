#pragma once
// Spam into the quarantine: one message file per recipient in the address folder of the account
// that holds it, under an id no other message of that account has. The file is written under a
// name the walk does not list, flushed, and renamed into place, so that the web object sees a
// message whole or not at all.
#include "mail/AccountLookup.h"

#include <optional>
#include <string>

namespace kvserver {

// "MAIL FROM:<sender>", "RCPT TO:<recipient>" and "DATA" lines, then the message as it travelled,
// into `place` of the quarantine at `root`; the new message id, or nothing when the file could
// not be written. The quarantine index learns of it in the same step, with the scanner's score
// when there is one.
std::optional<std::string> QuarantineMessage(const std::string& root, const QuarantinePlace& place, const std::string& sender,
                                             const std::string& recipient, const std::string& wireData,
                                             std::optional<double> score = std::nullopt);

// Removes the half-written message files (".part", which the walk never lists) that a writer
// stopped between writing and renaming left in the address folders; at the service's start, when
// no writer runs. The client of such a message never heard 250 for it.
void RemoveQuarantineLeftovers();

} // namespace kvserver
