#pragma once
#include "com/Interfaces.h"

namespace korvane {

// The class factory of KorvaneEnterprise: one static object for the whole library.
class ClassFactory final : public platform::com::IClassFactory {
public:
    platform::com::HRESULT QueryInterface(const platform::com::Guid& iid, void** object) override;
    std::uint32_t AddRef() override { return 2; }
    std::uint32_t Release() override { return 1; }
    platform::com::HRESULT CreateInstance(platform::com::IUnknown* outer, const platform::com::Guid& iid,
                                          void** object) override;
    platform::com::HRESULT LockServer(bool lock) override;
};

ClassFactory& TheClassFactory();

} // namespace korvane
