/*
 * Converts text between Qt strings and the system code page through the platform UTF-16 helpers,
 * and trims ASCII white space from 8-bit text.
 */
#include "ui/AnsiText.h"

#include "text/CodePage.h"

namespace kvinstall::ui {

QString FromAnsi(std::string_view ansi)
{
    return QString::fromStdU16String(platform::AnsiToUtf16(ansi));
}

std::string ToAnsi(const QString& text)
{
    return platform::Utf16ToAnsi(text.toStdU16String());
}

std::string TrimAnsi(std::string_view text)
{
    constexpr std::string_view space = " \t\r\n\v\f";
    const std::size_t first = text.find_first_not_of(space);
    // Empty input, or input made only of white space, gives an empty string.
    if (first == std::string_view::npos)
        return {};
    return std::string(text.substr(first, text.find_last_not_of(space) - first + 1));
}

} // namespace kvinstall::ui
