#pragma once
// Splits a fuzzer's bytes the way the parsers meet them: a header line, then rows.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace fuzz {

struct SplitInput {
    std::string_view first; // up to the first LF, without it
    std::string_view rest;  // after it
};

SplitInput SplitAtFirstLine(const std::uint8_t* data, std::size_t size);

// Aborts with the message: a broken promise of the code under test, which the fuzzer reports.
[[noreturn]] void Broken(const char* what);

} // namespace fuzz
