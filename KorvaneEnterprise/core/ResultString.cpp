/*
 * Converts text between COM strings and the ANSI code page for the object's methods, mapping
 * allocation failures to E_OUTOFMEMORY.
 */
#include "internal/ResultString.h"

#include "text/CodePage.h"

#include <new>

namespace korvane {

std::string FromComString(platform::com::BSTR text) { return platform::Utf16ToAnsi(platform::com::BstrView(text)); }

platform::com::HRESULT ToResultString(std::string_view text, platform::com::Out<platform::com::BSTR> result)
{
    try {
        // AnsiToUtf16 may throw std::bad_alloc; the catch below turns that into the same code as a
        // null BSTR.
        const std::u16string wide = platform::AnsiToUtf16(text);
        platform::com::BSTR converted = platform::com::AllocateBstr(wide);
        if (!converted)
            return platform::com::E_OUTOFMEMORY;
        // result is set only after the BSTR exists, so both failure paths leave it as it was.
        result.Set(converted);
        return platform::com::S_OK;
    } catch (const std::bad_alloc&) {
        return platform::com::E_OUTOFMEMORY;
    }
}

platform::com::HRESULT ToResultStringIfAny(const std::optional<std::string>& text, platform::com::Out<platform::com::BSTR> result)
{
    return text ? ToResultString(std::string_view(*text), result) : platform::com::S_OK;
}

} // namespace korvane
