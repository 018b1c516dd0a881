#include "core/TypeLibraryData.h"

#include "core/Guids.h"
#include "core/IKorvaneEnterprise.h"

namespace korvane {

namespace {

using platform::com::Bind;
using platform::com::MethodDescription;
using platform::com::ParamDescription;
using platform::com::ParamDirection;
namespace vt = platform::com::vt;

ParamDescription In(const char* name, platform::com::VarType type) { return {name, type, ParamDirection::In}; }
ParamDescription Result(const char* name, platform::com::VarType type) { return {name, type, ParamDirection::OutRetval}; }

std::vector<MethodDescription> Methods()
{
    return {
        {"GetHeaders", 2, {Result("Headers", vt::Bstr)}},
        {"GetMsg", 3, {In("MsgId", vt::Bstr), Result("EmailMsg", vt::Bstr)}},
        {"Logoff", 9, {}},
        {"GetHeaderCount", 10, {Result("HeaderCount", vt::I4)}},
        {"GetHeadersByNum", 11, {In("Start", vt::I4), In("End", vt::I4), Result("Headers", vt::Bstr)}},
        {"Refresh", 12, {}},
        {"GetHeaderByMsgId", 13, {In("MsgId", vt::Bstr), Result("HeaderStr", vt::Bstr)}},
        {"LogMsg", 14, {In("Msg", vt::Bstr)}},
        {"SetCurrentUser", 24, {In("UserId", vt::Bstr)}},
    };
}

} // namespace

const platform::com::TypeLibraryDescription& KorvaneTypeLibrary()
{
    static const platform::com::TypeLibraryDescription library = {
        "KorvaneEnterprise",
        LIBID_KorvaneEnterprise,
        1,
        0,
        0x409,
        {"KorvaneEnterprise", CLSID_KorvaneEnterprise, "KorvaneEnterprise Class"},
        {"IKorvaneEnterprise", IID_IKorvaneEnterprise, "IKorvaneEnterprise Interface", Methods()},
    };
    return library;
}

const platform::com::Dispatcher& KorvaneDispatcher()
{
    static const platform::com::Dispatcher dispatcher(KorvaneTypeLibrary().interface,
                                                      {
                                                          Bind<&IKorvaneEnterprise::GetHeaders>(2),
                                                          Bind<&IKorvaneEnterprise::GetMsg>(3),
                                                          Bind<&IKorvaneEnterprise::Logoff>(9),
                                                          Bind<&IKorvaneEnterprise::GetHeaderCount>(10),
                                                          Bind<&IKorvaneEnterprise::GetHeadersByNum>(11),
                                                          Bind<&IKorvaneEnterprise::Refresh>(12),
                                                          Bind<&IKorvaneEnterprise::GetHeaderByMsgId>(13),
                                                          Bind<&IKorvaneEnterprise::LogMsg>(14),
                                                          Bind<&IKorvaneEnterprise::SetCurrentUser>(24),
                                                      });
    return dispatcher;
}

} // namespace korvane
