#include "com/NameCompare.h"

namespace platform::com {

bool NamesEqualNoCase(std::u16string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    auto fold = [](char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (fold(a[i]) != fold(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

} // namespace platform::com
