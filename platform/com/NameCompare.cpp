/*
 * Compares a UTF-16 name with a narrow name, ignoring ASCII case only.
 */
#include "com/NameCompare.h"

#include "ascii/Ascii.h"

namespace platform::com {

bool NamesEqualNoCase(std::u16string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Each byte is widened through unsigned char, so byte 0xE9 becomes U+00E9 and not a
        // sign-extended value.
        if (ascii::ToLower(a[i]) != ascii::ToLower(static_cast<char16_t>(static_cast<unsigned char>(b[i]))))
            return false;
    }
    return true;
}

} // namespace platform::com
