/*
 * Refuses any name that could be read as more than one path component or that Windows would
 * refuse.
 */
#include "domain/base/SingleName.h"

#include <algorithm>

namespace korvane {

bool IsSingleName(std::string_view name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    const bool control = std::any_of(name.begin(), name.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
    return !control && name.find_first_of("\\/:*?\"<>|") == std::string_view::npos;
}

} // namespace korvane
