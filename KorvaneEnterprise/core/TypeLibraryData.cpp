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
[[maybe_unused]] ParamDescription Result(const char* name, platform::com::VarType type) { return {name, type, ParamDirection::OutRetval}; }

std::vector<MethodDescription> Methods()
{
    return {
        {"Logoff", 9, {}},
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
                                                          Bind<&IKorvaneEnterprise::Logoff>(9),
                                                          Bind<&IKorvaneEnterprise::LogMsg>(14),
                                                          Bind<&IKorvaneEnterprise::SetCurrentUser>(24),
                                                      });
    return dispatcher;
}

} // namespace korvane
