#pragma once
// The three interfaces every automation object speaks, as C++ abstract classes.
#include "com/Guid.h"
#include "com/Hresult.h"
#include "com/Variant.h"

#include <cstdint>

namespace platform::com {

using DispId = std::int32_t;
inline constexpr DispId DispIdUnknown = -1;

class IUnknown {
public:
    virtual HRESULT QueryInterface(const Guid& iid, void** object) = 0;
    virtual std::uint32_t AddRef() = 0;
    virtual std::uint32_t Release() = 0;

protected:
    ~IUnknown() = default;
};

class IClassFactory : public IUnknown {
public:
    virtual HRESULT CreateInstance(IUnknown* outer, const Guid& iid, void** object) = 0;
    virtual HRESULT LockServer(bool lock) = 0;

protected:
    ~IClassFactory() = default;
};

// Arguments of one late-bound call, the last argument first, as automation passes them.
struct DispParams {
    Variant* arguments = nullptr;
    DispId* namedArgumentIds = nullptr;
    std::uint32_t argumentCount = 0;
    std::uint32_t namedArgumentCount = 0;
};

namespace dispatchFlags {
inline constexpr std::uint16_t Method = 1;
inline constexpr std::uint16_t PropertyGet = 2;
} // namespace dispatchFlags

struct InterfaceDescription;

class IDispatch : public IUnknown {
public:
    virtual HRESULT GetTypeInfoCount(std::uint32_t* count) = 0;
    // The description of the interface that the type library carries.
    virtual HRESULT GetTypeInfo(std::uint32_t index, std::uint32_t locale, const InterfaceDescription** info) = 0;
    virtual HRESULT GetIDsOfNames(const Guid& iid, const char16_t* const* names, std::uint32_t count,
                                  std::uint32_t locale, DispId* ids) = 0;
    // `argumentError`, when given, receives the position (in `parameters`) of a refused argument.
    virtual HRESULT Invoke(DispId member, const Guid& iid, std::uint32_t locale, std::uint16_t flags,
                           DispParams* parameters, Variant* result, std::uint32_t* argumentError) = 0;

protected:
    ~IDispatch() = default;
};

// Holds one reference and releases it at the end of the scope.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ~ComPtr() { Reset(); }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ComPtr(ComPtr&& other) noexcept : pointer_(other.pointer_) { other.pointer_ = nullptr; }

    T* Get() const { return pointer_; }
    T* operator->() const { return pointer_; }
    explicit operator bool() const { return pointer_ != nullptr; }
    // For functions that hand out a new reference through a void**.
    void** Receive()
    {
        Reset();
        return reinterpret_cast<void**>(&pointer_);
    }
    void Reset()
    {
        if (pointer_)
            pointer_->Release();
        pointer_ = nullptr;
    }

private:
    T* pointer_ = nullptr;
};

} // namespace platform::com
