#pragma once
// Text crosses between Qt and the registry or files in the system's code page, never in UTF-8 or
// the locale's encoding.
#include <QString>
#include <string>
#include <string_view>

namespace kvinstall::ui {

QString FromAnsi(std::string_view ansi);
std::string ToAnsi(const QString& text);

// White space trimmed at both ends (space, tab, CR, LF, vertical tab, form feed).
std::string TrimAnsi(std::string_view text);

} // namespace kvinstall::ui
