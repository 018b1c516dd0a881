#pragma once
// wordlist.txt: the global file in Program Path for the administrator, the account's own file for
// anyone else.
#include "stores/CommandOutcome.h"

#include <string>
#include <string_view>

namespace kvserver {

enum class FilterList { From, Body };

CommandOutcome AddFilter(const std::string& userId, FilterList list, std::string_view filter);
CommandOutcome DeleteFilter(const std::string& userId, FilterList list, std::string_view filter);

} // namespace kvserver
