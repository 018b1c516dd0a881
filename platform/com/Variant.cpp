/*
 * Implements the Variant operations declared in Variant.h: initialising, clearing, copying,
 * following references and converting between types. VariantCopy deep-copies a BSTR and adds a
 * reference for interface pointers, so each Variant owns what it holds until VariantClear frees
 * it. VariantChangeType first dereferences the source, then converts it: to text through TextOf,
 * or to a number through NumberOf and range-checked rounding. The target is replaced only after
 * every step has succeeded, so on failure the caller's target is left untouched.
 */
#include "com/Variant.h"

#include "com/NameCompare.h"
#include "com/Interfaces.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace platform::com {

namespace {

std::u16string Ascii(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Trims only spaces and tabs; other whitespace stays and will make parsing fail.
std::u16string_view Trim(std::u16string_view text)
{
    while (!text.empty() && (text.front() == u' ' || text.front() == u'\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == u' ' || text.back() == u'\t'))
        text.remove_suffix(1);
    return text;
}

// A decimal number in a text, as automation reads it.
HRESULT ParseNumber(std::u16string_view text, double& number)
{
    text = Trim(text);
    std::string ascii;
    for (char16_t c : text) {
        // Any character outside ASCII makes the text a type mismatch.
        if (c > 0x7f)
            return DISP_E_TYPEMISMATCH;
        ascii.push_back(static_cast<char>(c));
    }
    if (ascii.empty())
        return DISP_E_TYPEMISMATCH;
    std::size_t used = 0;
    try {
        number = std::stod(ascii, &used);
    } catch (...) {
        return DISP_E_TYPEMISMATCH;
    }
    // Trailing text such as "12abc" is refused. std::stod would also accept hex, "nan" and "inf",
    // so any x, n or i is refused as well. "1e3" still passes as 1000.
    if (used != ascii.size() || !std::isfinite(number) || ascii.find_first_of("xXnNiI") != std::string::npos)
        return DISP_E_TYPEMISMATCH;
    return S_OK;
}

// The value of a variant as a number, for the numeric and boolean targets.
HRESULT NumberOf(const Variant& source, double& number)
{
    switch (source.type) {
    case vt::Empty: number = 0; return S_OK;
    case vt::I2: number = source.i2; return S_OK;
    case vt::I4: number = source.i4; return S_OK;
    case vt::R8: number = source.r8; return S_OK;
    // True reads as -1 and not 1, so True converted to I4 gives -1.
    case vt::Bool: number = source.boolean ? -1 : 0; return S_OK;
    case vt::Bstr: {
        const std::u16string_view text = Trim(BstrView(source.bstr));
        // "true" and "false" are matched after trimming and without case, before any number is
        // parsed.
        if (NamesEqualNoCase(text, "true")) {
            number = -1;
            return S_OK;
        }
        if (NamesEqualNoCase(text, "false")) {
            number = 0;
            return S_OK;
        }
        return ParseNumber(text, number);
    }
    default: return DISP_E_TYPEMISMATCH;
    }
}

HRESULT ToInteger(double number, double low, double high, std::int64_t& integer)
{
    // The range is checked after rounding: for I2, 32767.4 fits, but 32767.5 rounds to 32768 and
    // overflows.
    const double rounded = std::nearbyint(number); // round half to even, as automation does
    if (rounded < low || rounded > high)
        return DISP_E_OVERFLOW;
    integer = static_cast<std::int64_t>(rounded);
    return S_OK;
}

std::u16string TextOf(const Variant& source)
{
    switch (source.type) {
    case vt::I2: return Ascii(std::to_string(source.i2));
    case vt::I4: return Ascii(std::to_string(source.i4));
    case vt::R8: {
        // std::to_string prints six decimals and the zeros are then cut: 1.5 gives "1.500000",
        // then "1.5". 2.0 gives "2.", then "2". Values below 0.0000005 print as "0".
        std::string text = std::to_string(source.r8);
        text.erase(text.find_last_not_of('0') + 1);
        if (!text.empty() && text.back() == '.')
            text.pop_back();
        return Ascii(text);
    }
    case vt::Bool: return source.boolean ? u"True" : u"False";
    case vt::Bstr: return std::u16string(BstrView(source.bstr));
    default: return u"";
    }
}

} // namespace

void VariantInit(Variant& value)
{
    value.type = vt::Empty;
    // Zeroes the 8-byte double member, which clears the union bits left behind by a pointer or a
    // smaller member.
    value.r8 = 0;
}

void VariantClear(Variant& value)
{
    switch (value.type) {
    case vt::Bstr: FreeBstr(value.bstr); break;
    case vt::Unknown:
        if (value.unknown)
            value.unknown->Release();
        break;
    case vt::Dispatch:
        if (value.dispatch)
            value.dispatch->Release();
        break;
    default: break;
    }
    VariantInit(value);
}

HRESULT VariantCopy(Variant& target, const Variant& source)
{
    // Copying a variant onto itself would clear the source before it is copied, so that case
    // returns straight away.
    if (&target == &source)
        return S_OK;
    Variant copy;
    // Copies the type and the raw union bits first. The owned members then get their own string
    // copy or an added reference.
    std::memcpy(static_cast<void*>(&copy), &source, sizeof copy);
    if (source.type == vt::Bstr && source.bstr) {
        copy.bstr = AllocateBstr(BstrView(source.bstr));
        if (!copy.bstr)
            return E_OUTOFMEMORY;
    } else if (source.type == vt::Unknown && source.unknown) {
        copy.unknown = source.unknown;
        copy.unknown->AddRef();
    } else if (source.type == vt::Dispatch && source.dispatch) {
        copy.dispatch = source.dispatch;
        copy.dispatch->AddRef();
    }
    // The target is cleared only once the copy is complete, so a failed allocation leaves the
    // target as it was.
    VariantClear(target);
    target = copy;
    return S_OK;
}

HRESULT VariantCopyDereferenced(Variant& target, const Variant& source)
{
    if (!(source.type & vt::ByRef))
        return VariantCopy(target, source);
    Variant value;
    switch (source.type & ~vt::ByRef) {
    // Recurses, so a reference to a variant that itself holds a reference is followed all the way
    // down.
    case vt::Variant: return VariantCopyDereferenced(target, *source.variantRef);
    case vt::I2: value.type = vt::I2; value.i2 = *source.i2Ref; break;
    case vt::I4: value.type = vt::I4; value.i4 = *source.i4Ref; break;
    case vt::R8: value.type = vt::R8; value.r8 = *source.r8Ref; break;
    case vt::Bool: value.type = vt::Bool; value.boolean = *source.boolRef; break;
    // The BSTR that the reference points to is only borrowed here; the VariantCopy call below
    // makes this function's own copy of it.
    case vt::Bstr: value.type = vt::Bstr; value.bstr = *source.bstrRef; break;
    default: return DISP_E_BADVARTYPE;
    }
    return VariantCopy(target, value);
}

HRESULT VariantChangeType(Variant& target, const Variant& source, VarType type)
{
    Variant value;
    if (const HRESULT hr = VariantCopyDereferenced(value, source); Failed(hr))
        return hr;
    // Same type: ownership moves from the dereferenced copy to the target, with no second copy.
    if (value.type == type) {
        VariantClear(target);
        target = value;
        return S_OK;
    }
    Variant converted;
    converted.type = type;
    HRESULT hr = S_OK;
    if (type == vt::Bstr) {
        // Null and every type numbered above Bool are refused as text.
        if (value.type == vt::Null || value.type > vt::Bool)
            hr = DISP_E_TYPEMISMATCH;
        else if (!(converted.bstr = AllocateBstr(TextOf(value))))
            hr = E_OUTOFMEMORY;
    } else {
        double number = 0;
        std::int64_t integer = 0;
        hr = NumberOf(value, number);
        if (Succeeded(hr)) {
            switch (type) {
            case vt::I2:
                // converted.i2 is written even when the value overflows. It is never used in that
                // case, because a failure returns before converted is stored.
                hr = ToInteger(number, std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int16_t>::max(), integer);
                converted.i2 = static_cast<std::int16_t>(integer);
                break;
            case vt::I4:
                hr = ToInteger(number, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(), integer);
                converted.i4 = static_cast<std::int32_t>(integer);
                break;
            case vt::R8: converted.r8 = number; break;
            // Any nonzero value becomes VariantTrue (-1), so "0.4" converts to True.
            case vt::Bool: converted.boolean = number != 0 ? VariantTrue : VariantFalse; break;
            default: hr = DISP_E_BADVARTYPE; break;
            }
        }
    }
    // Frees the dereferenced copy whatever the outcome; converted owns its own BSTR.
    VariantClear(value);
    if (Failed(hr))
        return hr;
    VariantClear(target);
    target = converted;
    return S_OK;
}

Variant MakeBstrVariant(std::u16string_view text)
{
    Variant value;
    value.bstr = AllocateBstr(text);
    // A failed allocation gives an Empty variant instead of a Bstr holding a null pointer.
    value.type = value.bstr ? vt::Bstr : vt::Empty;
    return value;
}

Variant MakeI4Variant(std::int32_t value)
{
    Variant variant;
    variant.type = vt::I4;
    variant.i4 = value;
    return variant;
}

} // namespace platform::com
