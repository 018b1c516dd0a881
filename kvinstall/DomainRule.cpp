/*
 * Judges a name by its first dot alone: "a.bc" passes, "a.b" fails.
 */
#include "DomainRule.h"

namespace kvinstall {

bool IsValidDomainName(std::string_view trimmed)
{
    const std::size_t dot = trimmed.find('.');
    return dot != std::string_view::npos && dot > 0 && dot + 2 < trimmed.size();
}

} // namespace kvinstall
