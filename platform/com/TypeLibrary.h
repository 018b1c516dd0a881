#pragma once
// The type library as data that a library carries: its class and its one dual interface, with
// every method's name, DISPID and parameters. Registration, name lookup and late-bound calls all
// read this one description.
#include "com/Guid.h"
#include "com/Hresult.h"
#include "com/Interfaces.h"

#include <cstdint>
#include <string>
#include <vector>

namespace platform::com {

enum class ParamDirection { In, OutRetval };

struct ParamDescription {
    std::string name;
    VarType type = vt::Empty;
    ParamDirection direction = ParamDirection::In;
};

struct MethodDescription {
    std::string name;
    DispId id = DispIdUnknown;
    std::vector<ParamDescription> params;

    std::string HelpString() const { return "method " + name; }
    std::size_t InputCount() const;
    const ParamDescription* Result() const; // the out-and-return parameter, if any
};

struct InterfaceDescription {
    std::string name;
    Guid iid;
    std::string helpString;
    std::vector<MethodDescription> methods; // in interface order

    const MethodDescription* FindById(DispId id) const;
    const MethodDescription* FindByName(std::u16string_view name) const; // without case
};

struct ClassDescription {
    std::string name;
    Guid clsid;
    std::string helpString;
};

struct TypeLibraryDescription {
    std::string name;
    Guid libid;
    std::uint16_t majorVersion = 1;
    std::uint16_t minorVersion = 0;
    std::uint32_t locale = 0;
    ClassDescription coclass;
    InterfaceDescription interface;

    std::string VersionText() const; // "1.0"
};

// Writes HKCR\TypeLib\{LIBID}\<version> and HKCR\Interface\{IID} for a library file, as the
// system's type-library registration does, and removes them again.
HRESULT RegisterTypeLibrary(const TypeLibraryDescription& library, const std::string& libraryPath);
HRESULT UnregisterTypeLibrary(const TypeLibraryDescription& library);

} // namespace platform::com
