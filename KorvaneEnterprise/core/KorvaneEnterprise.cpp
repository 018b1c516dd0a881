/*
 * Implements the web object's COM plumbing: reference counting, interface lookup, IDispatch served
 * from the shared type library and dispatcher, and LogMsg. Each instance holds one module lock
 * from construction to destruction, so the library reports itself in use while any instance lives.
 * A new instance starts at zero references. The factory's AddRef, then QueryInterface's AddRef,
 * then the factory's Release leave the caller holding exactly one.
 */
#include "core/KorvaneEnterprise.h"

#include "core/Guids.h"
#include "core/TypeLibraryData.h"
#include "domain/log/DebugLog.h"
#include "internal/ModuleLocks.h"
#include "internal/ResultString.h"

namespace korvane {

using namespace platform::com;

KorvaneEnterprise::KorvaneEnterprise() { LockModule(); }

KorvaneEnterprise::~KorvaneEnterprise() { UnlockModule(); }

HRESULT KorvaneEnterprise::QueryInterface(const Guid& iid, void** object)
{
    if (!object)
        return E_POINTER;
    // All three interfaces resolve to the same IKorvaneEnterprise pointer, and each successful
    // answer adds a reference.
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IKorvaneEnterprise) {
        *object = static_cast<IKorvaneEnterprise*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

std::uint32_t KorvaneEnterprise::AddRef() { return ++referenceCount_; }

std::uint32_t KorvaneEnterprise::Release()
{
    // When the count reaches zero the object deletes itself, and the returned 0 is the last safe
    // use.
    const std::uint32_t remaining = --referenceCount_;
    if (remaining == 0)
        delete this;
    return remaining;
}

HRESULT KorvaneEnterprise::GetTypeInfoCount(std::uint32_t* count)
{
    if (!count)
        return E_POINTER;
    *count = 1;
    return S_OK;
}

HRESULT KorvaneEnterprise::GetTypeInfo(std::uint32_t index, std::uint32_t, const InterfaceDescription** info)
{
    if (!info)
        return E_POINTER;
    // Only index 0 exists, which matches the count of 1 reported by GetTypeInfoCount.
    if (index != 0)
        return DISP_E_BADINDEX;
    *info = &KorvaneTypeLibrary().interface;
    return S_OK;
}

HRESULT KorvaneEnterprise::GetIDsOfNames(const Guid&, const char16_t* const* names, std::uint32_t count, std::uint32_t,
                                         DispId* ids)
{
    return KorvaneDispatcher().GetIDsOfNames(names, count, ids);
}

HRESULT KorvaneEnterprise::Invoke(DispId member, const Guid&, std::uint32_t, std::uint16_t flags,
                                  DispParams* parameters, Variant* result, std::uint32_t* argumentError)
{
    // The object is passed as IKorvaneEnterprise so the dispatcher can reach the members generated
    // from the method table.
    return KorvaneDispatcher().Invoke(static_cast<IKorvaneEnterprise*>(this), member, flags, parameters, result,
                                      argumentError);
}

HRESULT KorvaneEnterprise::LogMsg(BSTR Msg)
{
    DebugLog(FromComString(Msg));
    return S_OK;
}

} // namespace korvane
