#pragma once
// The system's ANSI code page and conversions between it, UTF-16 and UTF-8. A character that the
// target cannot hold becomes "?", as Windows's default character does.
#include <string>
#include <string_view>

namespace platform {

inline constexpr unsigned DefaultAnsiCodePage = 1252;

// HKLM\System\CurrentControlSet\Control\Nls\CodePage, value ACP (decimal text); 1252 when it is
// missing or names a code page that the converter does not know.
unsigned AnsiCodePage();

std::u16string AnsiToUtf16(std::string_view ansi);
std::string Utf16ToAnsi(std::u16string_view utf16);
std::string AnsiToUtf8(std::string_view ansi);
std::string Utf8ToAnsi(std::string_view utf8);
// For text that leaves the system in UTF-8 (terminals, JSON, web pages); a lone surrogate
// becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view utf16);
std::u16string Utf8ToUtf16(std::string_view utf8);

} // namespace platform
