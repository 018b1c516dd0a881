/*
 * Defines HRESULT as a signed 32-bit status and names the failure codes that callers compare
 * results against, together with the success tests. Failure codes have their top bit set, so they
 * are negative once stored as HRESULT. MakeHresult builds each code from its unsigned bit pattern,
 * and HresultFromWin32 carries a code from errors/ErrorCodes.h over into an HRESULT.
 */
#pragma once
// HRESULT values as Windows defines them; callers and stored data compare against these numbers.
#include "errors/ErrorCodes.h"

#include <cstdint>

namespace platform::com {

using HRESULT = std::int32_t;

// Keeps every bit of the unsigned pattern and only reinterprets it, so 0x80004005 becomes a
// negative HRESULT, which is what the sign tests below depend on.
constexpr HRESULT MakeHresult(std::uint32_t bits) { return static_cast<HRESULT>(bits); }

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = MakeHresult(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = MakeHresult(0x80004002);
inline constexpr HRESULT E_POINTER = MakeHresult(0x80004003);
inline constexpr HRESULT E_FAIL = MakeHresult(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = MakeHresult(0x8000FFFF);
inline constexpr HRESULT E_OUTOFMEMORY = MakeHresult(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = MakeHresult(0x80070057);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHresult(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeHresult(0x80040111);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHresult(0x80040154);
inline constexpr HRESULT CO_E_CLASSSTRING = MakeHresult(0x800401F3);
inline constexpr HRESULT CO_E_DLLNOTFOUND = MakeHresult(0x8004F002);
inline constexpr HRESULT CO_E_ERRORINDLL = MakeHresult(0x800401F9);
inline constexpr HRESULT SELFREG_E_TYPELIB = MakeHresult(0x80040200);
inline constexpr HRESULT SELFREG_E_CLASS = MakeHresult(0x80040201);
inline constexpr HRESULT DISP_E_UNKNOWNINTERFACE = MakeHresult(0x80020001);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = MakeHresult(0x80020003);
inline constexpr HRESULT DISP_E_PARAMNOTFOUND = MakeHresult(0x80020004);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = MakeHresult(0x80020005);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = MakeHresult(0x80020006);
inline constexpr HRESULT DISP_E_NONAMEDARGS = MakeHresult(0x80020007);
inline constexpr HRESULT DISP_E_BADVARTYPE = MakeHresult(0x80020008);
inline constexpr HRESULT DISP_E_OVERFLOW = MakeHresult(0x8002000A);
inline constexpr HRESULT DISP_E_BADINDEX = MakeHresult(0x8002000B);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = MakeHresult(0x8002000E);
inline constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = MakeHresult(0x8002000F);

// Only the sign counts: S_FALSE (1) succeeds just as S_OK does, and every code with the top bit
// set fails.
constexpr bool Succeeded(HRESULT hr) { return hr >= 0; }
constexpr bool Failed(HRESULT hr) { return hr < 0; }

// A Windows error code carried as an HRESULT.
constexpr HRESULT HresultFromWin32(ErrorCode code)
{
    // Keeps the low 16 bits of the code and adds the failure and Win32-facility bits, so
    // AccessDenied (5) becomes 0x80070005. Zero is mapped to S_OK, not to 0x80070000, so success
    // stays success.
    return code == 0 ? S_OK : MakeHresult((code & 0xFFFF) | 0x80070000u);
}

} // namespace platform::com
