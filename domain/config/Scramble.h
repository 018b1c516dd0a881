#pragma once
// The scramble of stored passwords: each character XORed with one byte shared by every program.
#include <string>
#include <string_view>

namespace korvane {

#ifndef KORVANE_SCRAMBLE_BYTE
#error "KORVANE_SCRAMBLE_BYTE is a build setting; configure with CMake"
#endif
inline constexpr unsigned char ScrambleByte = KORVANE_SCRAMBLE_BYTE;
static_assert(ScrambleByte != 0, "the scramble byte must not be zero");

// Every character up to the first NUL is XORed. It undoes itself.
std::string ScrambleWhole(std::string_view text);

// As ScrambleWhole, but CR and LF stay as they are, so a password whose scrambled form holds CR
// or LF does not come back whole.
std::string ScrambleLinePreserving(std::string_view text);

} // namespace korvane
