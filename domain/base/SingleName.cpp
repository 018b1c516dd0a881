#include "domain/base/SingleName.h"

namespace korvane {

bool IsSingleName(std::string_view name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    return name.find_first_of("\\/:") == std::string_view::npos;
}

} // namespace korvane
