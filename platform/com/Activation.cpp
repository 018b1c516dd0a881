/*
 * Creates in-process objects from registry entries under the classes root and libraries loaded
 * with dlopen. A ProgID is mapped to a class ID through its CLSID or CurVer subkey, and the class
 * ID to a library path through InprocServer32. The library's DllGetClassObject then hands out the
 * class factory. Loaded libraries are kept in one process-wide cache, shared by all callers under
 * a mutex, until FreeUnusedLibraries asks each one whether it may go.
 */
#include "com/Activation.h"

#include "com/Interfaces.h"
#include "files/PathTranslation.h"
#include "registry/Registry.h"

#include <dlfcn.h>
#include <map>
#include <mutex>

namespace platform::com {

namespace {

using registry::Access;
using registry::Key;
using registry::RootKey;

constexpr std::uint32_t TextBuffer = 1024;
constexpr ErrorCode ModuleNotFound = 126;

// Returns the default value of a subkey of the classes root. When the key cannot be opened or the
// value is not read, it returns an empty string, which callers treat as not registered.
std::string DefaultText(const std::string& path)
{
    Key key;
    std::string text;
    if (Key::Open(RootKey::ClassesRoot, path, Access::QueryValue, key) == err::Success)
        key.QueryString("", TextBuffer, text);
    return text;
}

// Loaded libraries stay loaded until FreeUnusedLibraries finds them idle.
class LibraryCache {
public:
    ~LibraryCache() = default; // process exit unloads whatever is left

    // A path already in the cache returns the same handle without another dlopen, so each path is
    // opened once while it stays cached.
    HRESULT Load(const std::string& path, void*& handle)
    {
        std::lock_guard lock(guard_);
        if (auto found = libraries_.find(path); found != libraries_.end()) {
            handle = found->second;
            return S_OK;
        }
        // RTLD_NOW makes unresolved symbols fail here instead of at a later call. RTLD_LOCAL keeps
        // each library's exports, such as DllGetClassObject, from clashing with another library's.
        handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        // Any dlopen failure is reported as ModuleNotFound.
        if (!handle)
            return HresultFromWin32(ModuleNotFound);
        libraries_.emplace(path, handle);
        return S_OK;
    }

    void FreeUnused()
    {
        std::lock_guard lock(guard_);
        for (auto it = libraries_.begin(); it != libraries_.end();) {
            // A library that exports no DllCanUnloadNow is never unloaded here.
            auto canUnload = reinterpret_cast<DllCanUnloadNowFunction>(::dlsym(it->second, "DllCanUnloadNow"));
            if (canUnload && canUnload() == S_OK) {
                ::dlclose(it->second);
                // erase returns the next element, which keeps the loop valid while entries are
                // removed.
                it = libraries_.erase(it);
            } else {
                ++it;
            }
        }
    }

private:
    std::mutex guard_;
    std::map<std::string, void*> libraries_;
};

LibraryCache& Libraries()
{
    // A function-local static is constructed on the first call, so the cache exists before any
    // library is loaded.
    static LibraryCache cache;
    return cache;
}

// The registered path may be a drive path or a plain Linux path.
std::string LinuxLibraryPath(const std::string& registered)
{
    return files::TranslatedDrivePath(registered).value_or(registered);
}

} // namespace

HRESULT ClassIdFromProgId(std::string_view progId, Guid& clsid)
{
    if (progId.empty())
        return CO_E_CLASSSTRING;
    std::string text = DefaultText(std::string(progId) + "\\CLSID");
    if (text.empty()) {
        // A version-independent ProgID may name its current version only.
        const std::string current = DefaultText(std::string(progId) + "\\CurVer");
        // The FoldName comparison stops a CurVer that names the ProgID itself from repeating the
        // same empty lookup. Only one CurVer step is followed.
        if (!current.empty() && registry::FoldName(current) != registry::FoldName(progId))
            text = DefaultText(current + "\\CLSID");
    }
    // An empty or malformed value fails to parse, so an unregistered ProgID also ends as
    // CO_E_CLASSSTRING.
    const auto parsed = Guid::Parse(text);
    if (!parsed)
        return CO_E_CLASSSTRING;
    clsid = *parsed;
    return S_OK;
}

HRESULT GetClassObject(const Guid& clsid, const Guid& iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    // With *object already null, every failure below leaves the caller a null pointer. The class
    // is looked up under its braced, uppercase registry form.
    const std::string registered = DefaultText("CLSID\\" + clsid.ToRegistryString() + "\\InprocServer32");
    if (registered.empty())
        return REGDB_E_CLASSNOTREG;
    void* library = nullptr;
    if (const HRESULT hr = Libraries().Load(LinuxLibraryPath(registered), library); Failed(hr))
        return hr;
    // A library that loads but lacks this export gives CO_E_ERRORINDLL and still stays in the
    // cache.
    auto getClassObject = reinterpret_cast<DllGetClassObjectFunction>(::dlsym(library, "DllGetClassObject"));
    if (!getClassObject)
        return CO_E_ERRORINDLL;
    return getClassObject(&clsid, &iid, object);
}

HRESULT CreateInstance(const Guid& clsid, const Guid& iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    ComPtr<IClassFactory> factory;
    if (const HRESULT hr = GetClassObject(clsid, IID_IClassFactory, factory.Receive()); Failed(hr))
        return hr;
    // The object is created with no outer object, so aggregation is not offered.
    return factory->CreateInstance(nullptr, iid, object);
}

HRESULT CreateInstanceByProgId(std::string_view progId, const Guid& iid, void** object)
{
    Guid clsid;
    if (const HRESULT hr = ClassIdFromProgId(progId, clsid); Failed(hr))
        return hr;
    return CreateInstance(clsid, iid, object);
}

void FreeUnusedLibraries() { Libraries().FreeUnused(); }

} // namespace platform::com
