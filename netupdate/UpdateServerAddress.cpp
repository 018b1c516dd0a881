/*
 * Turns the configured update server setting into the address of a product's version document, or
 * refuses the setting. VersionDocumentAddress strips an explicit scheme, lets IsHostAndPort check
 * what remains, then appends a fixed path and the product name made safe by PercentEncoded.
 */
#include "UpdateServerAddress.h"

#include "ascii/Ascii.h"

#include <algorithm>
#include <cctype>

namespace netupdate {

namespace {

// Accepts a host of letters, digits, dots and hyphens, optionally followed by a port from 1 to
// 65535. "updates.example.com:8443" passes, while "host:0", "a/b", "user@host" and a second colon
// (which lands in the port) are refused.
bool IsHostAndPort(const std::string& text)
{
    if (text.empty() || text.size() > 255 || text.front() == '.' || text.front() == '-')
        return false;
    const auto colon = text.find(':');
    const std::string host = text.substr(0, colon);
    const bool hostOk = !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-';
    });
    if (!hostOk || colon == std::string::npos)
        return hostOk;
    const std::string port = text.substr(colon + 1);
    // The five-digit limit keeps stoul well within range before the 65535 check.
    return !port.empty() && port.size() <= 5 &&
           std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
           std::stoul(port) >= 1 && std::stoul(port) <= 65535;
}

std::string PercentEncoded(const std::string& text)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string encoded;
    // Unreserved characters pass unchanged; every other byte becomes two uppercase hex digits, so
    // a space becomes "%20".
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += digits[c >> 4];
            encoded += digits[c & 15];
        }
    }
    return encoded;
}

} // namespace

std::optional<std::string> VersionDocumentAddress(const std::string& updateServer, const std::string& product)
{
    std::string scheme = "https://";
    std::string hostAndPort = updateServer;
    for (const char* explicitScheme : {"https://", "http://"}) {
        const std::string prefix = explicitScheme;
        if (updateServer.size() >= prefix.size() &&
            platform::ascii::EqualIgnoringCase<char>(prefix, std::string_view(updateServer).substr(0, prefix.size()))) {
            scheme = prefix;
            hostAndPort = updateServer.substr(prefix.size());
            // One trailing slash is dropped so the fixed path does not double it; anything else
            // after the host fails the check below.
            if (!hostAndPort.empty() && hostAndPort.back() == '/')
                hostAndPort.pop_back();
            break;
        }
    }
    if (!IsHostAndPort(hostAndPort))
        return std::nullopt;
    return scheme + hostAndPort + "/netupdate/current?product=" + PercentEncoded(product);
}

} // namespace netupdate
