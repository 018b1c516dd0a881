#pragma once
// The dual interface of the web object, in interface order. A method appears here once its
// behaviour is built.
#include "com/Interfaces.h"
#include "com/OutParam.h"

namespace korvane {

using platform::com::BSTR;
using platform::com::HRESULT;
using platform::com::Out;

class IKorvaneEnterprise : public platform::com::IDispatch {
public:
    virtual HRESULT Logoff() = 0;                 // DISPID 9
    virtual HRESULT LogMsg(BSTR Msg) = 0;         // DISPID 14
    virtual HRESULT SetCurrentUser(BSTR UserId) = 0; // DISPID 24

protected:
    ~IKorvaneEnterprise() = default;
};

} // namespace korvane
