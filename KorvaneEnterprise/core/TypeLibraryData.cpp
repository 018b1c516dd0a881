/*
 * Describes the object's type library and its dispatcher from one method list,
 * KORVANE_ENTERPRISE_METHODS. That list is expanded once into method descriptions and once into
 * bindings, so both follow its entries in the same order. Each is a function-local static, built
 * on the first call and shared after that.
 */
#include "core/TypeLibraryData.h"

#include "core/Guids.h"
#include "core/IKorvaneEnterprise.h"

namespace korvane {

namespace {

using platform::com::Bind;
using platform::com::Describe;
using platform::com::MethodDescription;

std::vector<MethodDescription> Methods()
{
#define KORVANE_DESCRIBE_METHOD(name, dispid, member, parameters) \
    Describe<&IKorvaneEnterprise::member>(#name, dispid, #parameters),
    return {KORVANE_ENTERPRISE_METHODS(KORVANE_DESCRIBE_METHOD)};
#undef KORVANE_DESCRIBE_METHOD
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
#define KORVANE_BIND_METHOD(name, dispid, member, parameters) Bind<&IKorvaneEnterprise::member>(dispid),
    // The dispatcher takes its interface description from KorvaneTypeLibrary, so the first call
    // here also builds the library.
    static const platform::com::Dispatcher dispatcher(KorvaneTypeLibrary().interface,
                                                      {KORVANE_ENTERPRISE_METHODS(KORVANE_BIND_METHOD)});
#undef KORVANE_BIND_METHOD
    return dispatcher;
}

} // namespace korvane
