#pragma once
// Late binding from the type library's description: GetIDsOfNames by method name without case,
// and Invoke with argument coercion to the declared types and the out-and-return value as the
// result. Each method is bound to a C++ member function; the binding reads its arguments from
// the member function's own signature.
#include "com/Interfaces.h"
#include "com/OutParam.h"
#include "com/TypeLibrary.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace platform::com {

// Where a method puts its out-and-return value.
struct ResultSlot {
    Variant value;
    bool given = false;
};

using Invoker = HRESULT (*)(void* object, Variant* inputs, ResultSlot& result);

struct MethodBinding {
    DispId id;
    Invoker invoke;
    std::vector<VarType> signature; // declared types in parameter order, from the C++ signature
};

namespace binding {

template <class T>
struct Argument;

template <>
struct Argument<BSTR> {
    static constexpr VarType type = vt::Bstr;
    static BSTR From(Variant* inputs, std::size_t index, ResultSlot&) { return inputs[index].bstr; }
};
template <>
struct Argument<std::int16_t> {
    static constexpr VarType type = vt::I2;
    static std::int16_t From(Variant* inputs, std::size_t index, ResultSlot&) { return inputs[index].i2; }
};
template <>
struct Argument<std::int32_t> {
    static constexpr VarType type = vt::I4;
    static std::int32_t From(Variant* inputs, std::size_t index, ResultSlot&) { return inputs[index].i4; }
};
template <>
struct Argument<Out<BSTR>> {
    static constexpr VarType type = vt::Bstr;
    static Out<BSTR> From(Variant*, std::size_t, ResultSlot& result)
    {
        result.value.type = vt::Bstr;
        result.value.bstr = nullptr;
        return Out<BSTR>(&result.value.bstr, &result.given);
    }
};
template <>
struct Argument<Out<std::int16_t>> {
    static constexpr VarType type = vt::I2;
    static Out<std::int16_t> From(Variant*, std::size_t, ResultSlot& result)
    {
        result.value.type = vt::I2;
        return Out<std::int16_t>(&result.value.i2, &result.given);
    }
};
template <>
struct Argument<Out<std::int32_t>> {
    static constexpr VarType type = vt::I4;
    static Out<std::int32_t> From(Variant*, std::size_t, ResultSlot& result)
    {
        result.value.type = vt::I4;
        return Out<std::int32_t>(&result.value.i4, &result.given);
    }
};

template <auto Method>
struct Bind;

template <class C, class... A, HRESULT (C::*Method)(A...)>
struct Bind<Method> {
    static HRESULT Call(void* object, Variant* inputs, ResultSlot& result)
    {
        return CallWith(static_cast<C*>(object), inputs, result, std::index_sequence_for<A...>{});
    }

    template <std::size_t... I>
    static HRESULT CallWith(C* object, [[maybe_unused]] Variant* inputs, [[maybe_unused]] ResultSlot& result,
                            std::index_sequence<I...>)
    {
        return (object->*Method)(Argument<A>::From(inputs, I, result)...);
    }

    static std::vector<VarType> Signature() { return {Argument<A>::type...}; }
};

} // namespace binding

// The binding of one member function to the method with DISPID `id`.
template <auto Method>
MethodBinding Bind(DispId id)
{
    return {id, &binding::Bind<Method>::Call, binding::Bind<Method>::Signature()};
}

class Dispatcher {
public:
    Dispatcher(const InterfaceDescription& description, std::vector<MethodBinding> bindings);

    HRESULT GetIDsOfNames(const char16_t* const* names, std::uint32_t count, DispId* ids) const;
    HRESULT Invoke(void* object, DispId member, std::uint16_t flags, DispParams* parameters, Variant* result,
                   std::uint32_t* argumentError) const;

    // Every described method has a binding whose C++ signature has the described types.
    bool BindingsMatchDescription() const;

private:
    const MethodBinding* FindBinding(DispId id) const;

    const InterfaceDescription& description_;
    std::vector<MethodBinding> bindings_;
};

} // namespace platform::com
