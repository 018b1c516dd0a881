#pragma once
// wordlist.txt: changed in the file that applies to the user (korvane::ListFileToWrite).
#include "stores/CommandOutcome.h"

#include <string>
#include <string_view>

namespace kvserver {

enum class FilterList { From, Body };

CommandOutcome AddFilter(const std::string& userId, FilterList list, std::string_view filter);
CommandOutcome DeleteFilter(const std::string& userId, FilterList list, std::string_view filter);

} // namespace kvserver
