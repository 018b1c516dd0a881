#pragma once
// One line of a kvcall script, split into words as a POSIX shell splits them: blanks separate,
// '...' is literal, "..." keeps blanks and lets \ escape \ " $ and `, and a \ outside quotes
// escapes the next character, and $'...' reads \r, \n, \t, \\ and \' as bash does (so that a
// call can pass a whole file's text). '' and "" give empty words.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvcall {

std::optional<std::vector<std::string>> SplitScriptLine(std::string_view line, std::string& error);

} // namespace kvcall
