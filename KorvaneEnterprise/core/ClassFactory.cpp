/*
 * Implements the library's single class factory. QueryInterface returns the factory itself without
 * counting references. CreateInstance builds a new KorvaneEnterprise for each call and hands back
 * the requested interface. LockServer adjusts the module lock count that DllCanUnloadNow checks.
 */
#include "core/ClassFactory.h"

#include "core/KorvaneEnterprise.h"
#include "internal/ModuleLocks.h"

#include <new>

namespace korvane {

using namespace platform::com;

HRESULT ClassFactory::QueryInterface(const Guid& iid, void** object)
{
    if (!object)
        return E_POINTER;
    // The factory's AddRef and Release return fixed numbers, so nothing is counted here.
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
        *object = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

HRESULT ClassFactory::CreateInstance(IUnknown* outer, const Guid& iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    // Aggregation is refused whenever an outer object is passed.
    if (outer)
        return CLASS_E_NOAGGREGATION;
    auto* instance = new (std::nothrow) KorvaneEnterprise();
    if (!instance)
        return E_OUTOFMEMORY;
    // Hold one reference across the query: a refused interface destroys the instance again.
    instance->AddRef();
    const HRESULT hr = instance->QueryInterface(iid, object);
    instance->Release();
    return hr;
}

HRESULT ClassFactory::LockServer(bool lock)
{
    if (lock)
        LockModule();
    else
        UnlockModule();
    return S_OK;
}

ClassFactory& TheClassFactory()
{
    static ClassFactory factory;
    return factory;
}

} // namespace korvane
