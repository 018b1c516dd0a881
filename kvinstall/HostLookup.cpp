/*
 * Hands the name to the current seam's resolver and returns its answer.
 */
#include "HostLookup.h"

#include "ui/Seam.h"

namespace kvinstall {

std::string LookupHostAddress(const std::string& hostName)
{
    return ui::CurrentSeam().ResolveHost(hostName);
}

} // namespace kvinstall
