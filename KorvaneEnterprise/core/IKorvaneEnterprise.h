#pragma once
// The dual interface of the web object, declared from the method table.
#include "com/Interfaces.h"
#include "com/OutParam.h"
#include "core/MethodTable.h"

#include <cstdint>

namespace korvane {

using platform::com::BSTR;
using platform::com::HRESULT;
using platform::com::Out;

class IKorvaneEnterprise : public platform::com::IDispatch {
public:
#define KORVANE_PURE_METHOD(name, dispid, member, parameters) virtual HRESULT member parameters = 0;
    KORVANE_ENTERPRISE_METHODS(KORVANE_PURE_METHOD)
#undef KORVANE_PURE_METHOD

protected:
    ~IKorvaneEnterprise() = default;
};

} // namespace korvane
