/*
 * Helpers shared by the fuzzers. SplitAtFirstLine cuts the input at its first LF into two views of
 * the same bytes, and Broken prints its message and aborts so the fuzzer records the input as a
 * crash.
 */
#include "FuzzInput.h"

#include <cstdio>
#include <cstdlib>

namespace fuzz {

SplitInput SplitAtFirstLine(const std::uint8_t* data, std::size_t size)
{
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    const std::size_t lineEnd = all.find('\n');
    // Without an LF, the whole input is the first line and the rest is empty.
    if (lineEnd == std::string_view::npos)
        return {all, {}};
    return {all.substr(0, lineEnd), all.substr(lineEnd + 1)};
}

void Broken(const char* what)
{
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
}

} // namespace fuzz
