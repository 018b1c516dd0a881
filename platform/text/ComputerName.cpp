#include "text/ComputerName.h"

#include <climits>
#include <unistd.h>

namespace platform {

namespace {
constexpr std::size_t MaxComputerNameLength = 15;
}

std::string ComputerName()
{
    char host[HOST_NAME_MAX + 1] = {};
    if (gethostname(host, sizeof host - 1) != 0)
        return {};
    std::string name(host);
    name = name.substr(0, name.find('.')).substr(0, MaxComputerNameLength);
    for (char& c : name) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return name;
}

} // namespace platform
