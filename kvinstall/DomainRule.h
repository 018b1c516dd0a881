#pragma once
#include <string_view>

namespace kvinstall {

// A trimmed text looks like a domain name when its first dot is neither its first character nor
// among its last two. Nothing else is tested.
bool IsValidDomainName(std::string_view trimmed);

} // namespace kvinstall
