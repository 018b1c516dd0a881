#pragma once
// The four identities of the library, chosen once; the type library, the registration and the
// code all use these.
#include "com/Guid.h"

namespace korvane {

inline constexpr platform::com::Guid LIBID_KorvaneEnterprise{
    0x112F3AF9, 0x3E53, 0x4D50, {0x97, 0xE7, 0x73, 0x71, 0x84, 0x71, 0xA6, 0x1F}};
inline constexpr platform::com::Guid CLSID_KorvaneEnterprise{
    0x25EB9676, 0x0F17, 0x4371, {0x9B, 0xFB, 0x45, 0xDC, 0xC2, 0xD4, 0x32, 0x43}};
inline constexpr platform::com::Guid IID_IKorvaneEnterprise{
    0x2AEBD577, 0x766A, 0x47D6, {0x85, 0xC1, 0x06, 0xD8, 0x3F, 0x42, 0x42, 0xBE}};
inline constexpr platform::com::Guid APPID_KorvaneEnterprise{
    0xBBDAF33F, 0x20B3, 0x4C6E, {0x9B, 0x58, 0xF6, 0xB4, 0x6E, 0xCE, 0x7D, 0x42}};

inline constexpr const char* ProgId = "KorvaneEnterprise.KorvaneEnte.1";
inline constexpr const char* VersionIndependentProgId = "KorvaneEnterprise.KorvaneEnterp";

} // namespace korvane
