/*
 * Builds the class's registry entries under the classes root, then writes or removes them and
 * registers or unregisters the type library. Both callers rebuild the same list, so registration
 * and removal cover the same keys in the same order. A failed registry step stops the work before
 * the type library is touched. That failure becomes an HRESULT according to which entry failed.
 */
#include "core/Registration.h"

#include "core/Guids.h"
#include "core/TypeLibraryData.h"

namespace korvane {

using namespace platform::com;

namespace {

constexpr const char* ClassName = "KorvaneEnterprise Class";

// A starts-with test: rfind from position 0 can match only at the front, so "CLSID\{...}" counts
// and the bare "CLSID" root does not.
bool IsClassEntry(const RegistryEntry& entry) { return entry.key.rfind("CLSID\\", 0) == 0; }

HRESULT OutcomeToHresult(const RegistrarOutcome& outcome, const std::vector<RegistryEntry>& entries)
{
    if (outcome.code == platform::err::Success)
        return S_OK;
    return IsClassEntry(entries[outcome.failedEntry]) ? SELFREG_E_CLASS : HresultFromWin32(outcome.code);
}

} // namespace

std::vector<RegistryEntry> ClassRegistryEntries(const std::string& libraryPath)
{
    const std::string appId = APPID_KorvaneEnterprise.ToRegistryString();
    const std::string clsid = CLSID_KorvaneEnterprise.ToRegistryString();
    const std::string classKey = "CLSID\\" + clsid;
    using T = KeyTreatment;
    return {
        {"AppID", T::Kept, "", std::nullopt},
        {"AppID\\" + appId, T::Normal, "", "KorvaneEnterprise"},
        {"AppID\\KorvaneEnterprise.DLL", T::Normal, "AppID", appId},
        {ProgId, T::Normal, "", ClassName},
        {std::string(ProgId) + "\\CLSID", T::Normal, "", clsid},
        {VersionIndependentProgId, T::Normal, "", ClassName},
        {std::string(VersionIndependentProgId) + "\\CLSID", T::Normal, "", clsid},
        {std::string(VersionIndependentProgId) + "\\CurVer", T::Normal, "", ProgId},
        {"CLSID", T::Kept, "", std::nullopt},
        {classKey, T::Replaced, "", ClassName},
        {classKey, T::Replaced, "AppID", appId},
        {classKey + "\\ProgID", T::Normal, "", ProgId},
        {classKey + "\\VersionIndependentProgID", T::Normal, "", VersionIndependentProgId},
        {classKey + "\\Programmable", T::Replaced, "", std::nullopt},
        {classKey + "\\InprocServer32", T::Normal, "", libraryPath},
        {classKey + "\\InprocServer32", T::Normal, "ThreadingModel", "Both"},
        {classKey + "\\TypeLib", T::Normal, "", LIBID_KorvaneEnterprise.ToRegistryString()},
    };
}

HRESULT RegisterServer(const std::string& libraryPath)
{
    const auto entries = ClassRegistryEntries(libraryPath);
    if (const HRESULT hr = OutcomeToHresult(WriteRegistryEntries(platform::registry::RootKey::ClassesRoot, entries), entries);
        Failed(hr))
        return hr;
    return RegisterTypeLibrary(KorvaneTypeLibrary(), libraryPath);
}

HRESULT UnregisterServer()
{
    // The library path only fills the InprocServer32 default value and no key depends on it, so an
    // empty path still yields every key for removal.
    const auto entries = ClassRegistryEntries("");
    if (const HRESULT hr = OutcomeToHresult(RemoveRegistryEntries(platform::registry::RootKey::ClassesRoot, entries), entries);
        Failed(hr))
        return hr;
    return UnregisterTypeLibrary(KorvaneTypeLibrary());
}

} // namespace korvane
