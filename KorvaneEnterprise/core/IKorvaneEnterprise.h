#pragma once
// The dual interface of the web object, in interface order, each with its DISPID. A method
// appears here once its behaviour is built.
#include "com/Interfaces.h"
#include "com/OutParam.h"

#include <cstdint>

namespace korvane {

using platform::com::BSTR;
using platform::com::HRESULT;
using platform::com::Out;

class IKorvaneEnterprise : public platform::com::IDispatch {
public:
    virtual HRESULT GetHeaders(Out<BSTR> Headers) = 0;                                        // 2
    virtual HRESULT GetMsg(BSTR MsgId, Out<BSTR> EmailMsg) = 0;                                // 3
    virtual HRESULT Logoff() = 0;                                                             // 9
    virtual HRESULT GetHeaderCount(Out<std::int32_t> HeaderCount) = 0;                        // 10
    virtual HRESULT GetHeadersByNum(std::int32_t Start, std::int32_t End, Out<BSTR> Headers) = 0; // 11
    virtual HRESULT Refresh() = 0;                                                            // 12
    virtual HRESULT GetHeaderByMsgId(BSTR MsgId, Out<BSTR> HeaderStr) = 0;                     // 13
    virtual HRESULT LogMsg(BSTR Msg) = 0;                                                     // 14
    virtual HRESULT SetCurrentUser(BSTR UserId) = 0;                                          // 24

protected:
    ~IKorvaneEnterprise() = default;
};

} // namespace korvane
