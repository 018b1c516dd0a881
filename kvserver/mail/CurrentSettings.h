#pragma once
// The configuration key's settings as the mail side needs them for every recipient and message
// (Domains, MailPath, MailServerName and its sign-in), read again only when the registry may have
// changed since the last read: a change committed here, or a change of the database files by any
// process. A message then costs no registry transaction, and a domain added by the
// administration side still counts for the next recipient.
#include "domain/config/Settings.h"

#include <memory>

namespace kvserver {

std::shared_ptr<const korvane::Settings> CurrentSettings();

} // namespace kvserver
