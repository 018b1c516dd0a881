#pragma once
// Creating objects by ProgID: HKEY_CLASSES_ROOT names the class and its library; the library is
// loaded with dlopen and asked for its class factory.
#include "com/Guid.h"
#include "com/Hresult.h"

#include <string>
#include <string_view>

namespace platform::com {

// The functions a self-registering in-process library exports.
using DllGetClassObjectFunction = HRESULT (*)(const Guid* clsid, const Guid* iid, void** object);
using DllCanUnloadNowFunction = HRESULT (*)();
using DllRegisterServerFunction = HRESULT (*)();

// CO_E_CLASSSTRING when the ProgID is not registered.
HRESULT ClassIdFromProgId(std::string_view progId, Guid& clsid);
// REGDB_E_CLASSNOTREG when the class has no InprocServer32.
HRESULT GetClassObject(const Guid& clsid, const Guid& iid, void** object);
HRESULT CreateInstance(const Guid& clsid, const Guid& iid, void** object);
HRESULT CreateInstanceByProgId(std::string_view progId, const Guid& iid, void** object);

// Unloads every loaded library whose DllCanUnloadNow says it may go.
void FreeUnusedLibraries();

} // namespace platform::com
