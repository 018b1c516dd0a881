#pragma once
// wordlist.txt: a count line N, then N From filters, then the body filters, one per line, each
// scrambled in the line-preserving form. The web object reads it; the filtering service writes it.
#include "domain/base/WhiteSpace.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// Walks the lines of a wordlist text (CR LF or LF line ends) as the loader reads them: each filter
// line has its trailing white space removed as stored, is unscrambled and trimmed, and is handed
// over when not empty.
using FilterSink = std::function<void(std::string_view filter)>;
void ReadWordList(std::string_view text, const FilterSink& addFrom, const FilterSink& addBody);

// The file text for two lists: count line, then the filters scrambled, each line ended by CR LF.
std::string FormatWordList(const std::vector<std::string>& fromFilters, const std::vector<std::string>& bodyFilters);

// The count line's value: an integer after leading white space; 0 when it does not begin with one.
long WordListCount(std::string_view line);


} // namespace korvane
