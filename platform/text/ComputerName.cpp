/*
 * Derives the short computer name from the system host name: the part before the first dot, cut to
 * 15 characters and upper-cased in ASCII, so "mail.example.com" gives "MAIL".
 */
#include "text/ComputerName.h"

#include <unistd.h>

namespace platform {

namespace {
constexpr std::size_t MaxComputerNameLength = 15;
constexpr std::size_t MaxHostNameBytes = 255;
} // namespace

std::string HostName()
{
    // The buffer is zeroed and gethostname is offered one byte less, so the last byte always stays
    // zero.
    char host[MaxHostNameBytes + 1] = {};
    if (gethostname(host, MaxHostNameBytes) != 0)
        return {};
    return std::string(host);
}

std::string ComputerName()
{
    std::string name = HostName();
    name = name.substr(0, name.find('.')).substr(0, MaxComputerNameLength);
    for (char& c : name) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return name;
}

} // namespace platform
