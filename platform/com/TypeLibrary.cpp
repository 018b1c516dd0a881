/*
 * Registers and unregisters a type library under HKEY_CLASSES_ROOT, using a TypeLibraryDescription
 * that is held as plain data. It also implements the lookup helpers that find methods by DISPID or
 * by name. RegisterTypeLibrary writes the default value of each key in a fixed list and then adds
 * the named "Version" value. UnregisterTypeLibrary deletes both key trees and then prunes the
 * LIBID key once no version is left under it.
 */
#include "com/TypeLibrary.h"

#include "com/NameCompare.h"
#include "registry/Registry.h"


namespace platform::com {

namespace {

using registry::Access;
using registry::Key;
using registry::RootKey;

// Creates the key and writes its unnamed (default) value. The first error code is returned, and no
// value is written if creating the key failed.
ErrorCode SetDefault(const std::string& path, const std::string& text)
{
    Key key;
    ErrorCode code = Key::Create(RootKey::ClassesRoot, path, Access::ReadWrite, key);
    if (code == err::Success)
        code = key.SetString("", text);
    return code;
}

std::string LibraryKey(const TypeLibraryDescription& library)
{
    // For example "TypeLib\{LIBID}\1.0", the version taken from VersionText.
    return "TypeLib\\" + library.libid.ToRegistryString() + "\\" + library.VersionText();
}

std::string InterfaceKey(const TypeLibraryDescription& library)
{
    return "Interface\\" + library.interface.iid.ToRegistryString();
}

// Deletes the key when nothing is left below it.
void DeleteIfEmpty(const std::string& path)
{
    Key key;
    if (Key::Open(RootKey::ClassesRoot, path, Access::Read, key) != err::Success)
        return;
    std::string name;
    // Index 0 giving NoMoreItems means there is no subkey. Values on the key are not checked, so a
    // key that holds only values still counts as empty.
    if (key.EnumSubKey(0, 256, name) == err::NoMoreItems)
        Key::Root(RootKey::ClassesRoot).DeleteTree(path);
}

} // namespace

std::size_t MethodDescription::InputCount() const
{
    std::size_t count = 0;
    for (const ParamDescription& param : params)
        count += param.direction == ParamDirection::In ? 1 : 0;
    return count;
}

const ParamDescription* MethodDescription::Result() const
{
    for (const ParamDescription& param : params) {
        if (param.direction == ParamDirection::OutRetval)
            return &param;
    }
    return nullptr;
}

const MethodDescription* InterfaceDescription::FindById(DispId id) const
{
    for (const MethodDescription& method : methods) {
        if (method.id == id)
            return &method;
    }
    return nullptr;
}

const MethodDescription* InterfaceDescription::FindByName(std::u16string_view methodName) const
{
    for (const MethodDescription& method : methods) {
        // Linear search with case ignored; the first method in interface order whose name matches
        // wins.
        if (NamesEqualNoCase(methodName, method.name))
            return &method;
    }
    return nullptr;
}

std::string TypeLibraryDescription::VersionText() const
{
    return std::to_string(majorVersion) + "." + std::to_string(minorVersion);
}

HRESULT RegisterTypeLibrary(const TypeLibraryDescription& library, const std::string& libraryPath)
{
    const std::string base = LibraryKey(library);
    const std::size_t separator = libraryPath.find_last_of("\\/");
    // Everything before the last slash or backslash: "C:\lib\x.dll" gives "C:\lib". A bare file
    // name gives an empty HELPDIR.
    const std::string folder = separator == std::string::npos ? std::string() : libraryPath.substr(0, separator);
    const std::string interfaceKey = InterfaceKey(library);
    const std::pair<std::string, std::string> defaults[] = {
        {base, library.name},
        {base + "\\0\\win32", libraryPath},
        {base + "\\FLAGS", "0"},
        {base + "\\HELPDIR", folder},
        {interfaceKey, library.interface.name},
        {interfaceKey + "\\ProxyStubClsid", CLSID_PSOAInterface.ToRegistryString()},
        {interfaceKey + "\\ProxyStubClsid32", CLSID_PSOAInterface.ToRegistryString()},
        {interfaceKey + "\\TypeLib", library.libid.ToRegistryString()},
    };
    // Stops at the first key that fails; keys written before it are left in place.
    for (const auto& [path, text] : defaults) {
        if (SetDefault(path, text) != err::Success)
            return SELFREG_E_TYPELIB;
    }
    Key typeLib;
    // The TypeLib key exists at this point only because the loop above created it. Version is a
    // named value, so it goes next to the key's default value, which holds the LIBID.
    if (Key::Open(RootKey::ClassesRoot, interfaceKey + "\\TypeLib", Access::ReadWrite, typeLib) != err::Success ||
        typeLib.SetString("Version", library.VersionText()) != err::Success)
        return SELFREG_E_TYPELIB;
    return S_OK;
}

HRESULT UnregisterTypeLibrary(const TypeLibraryDescription& library)
{
    const Key root = Key::Root(RootKey::ClassesRoot);
    for (const std::string& path : {LibraryKey(library), InterfaceKey(library)}) {
        // A missing tree counts as success, so unregistering twice still returns S_OK.
        const ErrorCode code = root.DeleteTree(path);
        if (code != err::Success && code != err::FileNotFound)
            return SELFREG_E_TYPELIB;
    }
    // The LIBID key is removed only when no other version key remains under it.
    DeleteIfEmpty("TypeLib\\" + library.libid.ToRegistryString());
    return S_OK;
}

} // namespace platform::com
