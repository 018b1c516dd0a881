// The four functions the library exports; everything else stays inside it.
#include "core/ClassFactory.h"
#include "core/Guids.h"
#include "internal/ModuleFile.h"
#include "internal/ModuleLocks.h"
#include "core/Registration.h"
#include "files/PathTranslation.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <string>

using namespace platform::com;

#define KORVANE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The library file as the registry should hold it: its drive path where one reaches it.
std::string LibraryPath()
{
    const std::string linuxPath = korvane::ModuleFile().string();
    std::string windowsPath;
    if (platform::files::ToWindowsPath(linuxPath, windowsPath) == platform::err::Success)
        return windowsPath;
    return linuxPath;
}

// Sockets need no start-up here; the banner marks where the socket layer would be stopped.
__attribute__((destructor)) void AnnounceUnload()
{
    std::fputs("*********** socket layer terminated *************\n", stdout);
    std::fflush(stdout);
}

} // namespace

KORVANE_EXPORT HRESULT DllCanUnloadNow() { return korvane::ModuleInUse() ? S_FALSE : S_OK; }

KORVANE_EXPORT HRESULT DllGetClassObject(const Guid* clsid, const Guid* iid, void** object)
{
    if (!clsid || !iid || !object)
        return E_POINTER;
    *object = nullptr;
    if (!(*clsid == korvane::CLSID_KorvaneEnterprise))
        return CLASS_E_CLASSNOTAVAILABLE;
    return korvane::TheClassFactory().QueryInterface(*iid, object);
}

KORVANE_EXPORT HRESULT DllRegisterServer() { return korvane::RegisterServer(LibraryPath()); }

KORVANE_EXPORT HRESULT DllUnregisterServer() { return korvane::UnregisterServer(); }
