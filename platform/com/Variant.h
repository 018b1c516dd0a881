#pragma once
// The VARIANT of automation, with the types the web object's interface uses, and by-reference
// slots for out-parameters.
#include "com/Bstr.h"
#include "com/Hresult.h"

#include <cstdint>

namespace platform::com {

class IUnknown;
class IDispatch;

using VarType = std::uint16_t;
namespace vt {
inline constexpr VarType Empty = 0;
inline constexpr VarType Null = 1;
inline constexpr VarType I2 = 2;
inline constexpr VarType I4 = 3;
inline constexpr VarType R8 = 5;
inline constexpr VarType Bstr = 8;
inline constexpr VarType Dispatch = 9;
inline constexpr VarType Error = 10;
inline constexpr VarType Bool = 11;
inline constexpr VarType Variant = 12;
inline constexpr VarType Unknown = 13;
inline constexpr VarType ByRef = 0x4000;
} // namespace vt

using VariantBool = std::int16_t;
inline constexpr VariantBool VariantTrue = -1;
inline constexpr VariantBool VariantFalse = 0;

struct Variant {
    VarType type = vt::Empty;
    union {
        std::int16_t i2;
        std::int32_t i4;
        double r8;
        VariantBool boolean;
        BSTR bstr;
        IUnknown* unknown;
        IDispatch* dispatch;
        std::int32_t error;
        std::int16_t* i2Ref;
        std::int32_t* i4Ref;
        double* r8Ref;
        VariantBool* boolRef;
        BSTR* bstrRef;
        Variant* variantRef;
    };
    Variant() : i4(0) { r8 = 0; }
};

void VariantInit(Variant& value);
// Frees what the variant owns and leaves it empty.
void VariantClear(Variant& value);
HRESULT VariantCopy(Variant& target, const Variant& source);
// Follows one level of reference (and a reference to a variant) to the value itself.
HRESULT VariantCopyDereferenced(Variant& target, const Variant& source);
// Converts between Empty, I2, I4, R8, Bool and Bstr as automation does: DISP_E_TYPEMISMATCH when
// the value has no reading in the target type, DISP_E_OVERFLOW when it does not fit.
HRESULT VariantChangeType(Variant& target, const Variant& source, VarType type);

Variant MakeBstrVariant(std::u16string_view text);
Variant MakeI4Variant(std::int32_t value);

} // namespace platform::com
