/*
 * Matches the part after a recipient's last '@' against each configured domain, without case, and
 * turns that match into the RCPT reply.
 */
#include "mail/HostedDomains.h"

#include "ascii/Ascii.h"
#include "mail/CurrentSettings.h"

namespace kvserver {

bool IsHostedAddress(const std::string& address)
{
    const std::size_t at = address.rfind('@');
    if (at == std::string::npos)
        return false;
    const std::string_view domain = std::string_view(address).substr(at + 1);
    const auto settings = CurrentSettings();
    for (std::string_view hosted : settings->domains) {
        // A trailing colon on a Domains entry is dropped before comparing, and an entry left empty
        // matches nothing.
        if (hosted.ends_with(':'))
            hosted.remove_suffix(1);
        if (!hosted.empty() && platform::ascii::EqualIgnoringCase(hosted, domain))
            return true;
    }
    return false;
}

SmtpReply HostedRecipientReply(const std::string& recipient)
{
    return IsHostedAddress(recipient) ? smtp::RecipientOk : smtp::RelayingDenied;
}

} // namespace kvserver
