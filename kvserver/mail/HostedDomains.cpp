#include "mail/HostedDomains.h"

#include "mail/CurrentSettings.h"

#include <strings.h>

namespace kvserver {

bool IsHostedAddress(const std::string& address)
{
    const std::size_t at = address.rfind('@');
    if (at == std::string::npos)
        return false;
    const std::string domain = address.substr(at + 1);
    const auto settings = CurrentSettings();
    for (std::string hosted : settings->domains) {
        if (!hosted.empty() && hosted.back() == ':')
            hosted.pop_back();
        if (!hosted.empty() && ::strcasecmp(hosted.c_str(), domain.c_str()) == 0)
            return true;
    }
    return false;
}

} // namespace kvserver

namespace kvserver {

std::string HostedRecipientReply(const std::string& recipient)
{
    return IsHostedAddress(recipient) ? "250 2.1.5 recipient OK\r\n" : "550 5.7.1 relaying denied: not a hosted domain\r\n";
}

} // namespace kvserver
