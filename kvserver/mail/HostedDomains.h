#pragma once
// Whether an address belongs to a domain this gateway filters for (the Domains subkey), so that
// mail for anyone else is refused and the gateway is never an open relay.
#include "mail/SmtpReplies.h"

#include <string>

namespace kvserver {

// Without case; from the configuration key as it stands (CurrentSettings), so that a domain added
// by the administration side counts at once.
bool IsHostedAddress(const std::string& address);

// The RCPT reply for a recipient by its domain alone.
SmtpReply HostedRecipientReply(const std::string& recipient);

} // namespace kvserver
