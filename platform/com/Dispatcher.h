#pragma once
// Late binding from the type library's description: GetIDsOfNames by method name without case,
// and Invoke with argument coercion to the declared types and the out-and-return value as the
// result. Each method is bound to a C++ member function; the binding reads its arguments from
// the member function's own signature.
#include "com/Interfaces.h"
#include "com/OutParam.h"
#include "com/TypeLibrary.h"

#include <cstdint>
#include <string>
#include <string_view>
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
    static constexpr ParamDirection direction = ParamDirection::In;
    static constexpr VarType type = vt::Bstr;
    static BSTR From(Variant* inputs, std::size_t index, ResultSlot&) { return inputs[index].bstr; }
};
template <>
struct Argument<std::int16_t> {
    static constexpr ParamDirection direction = ParamDirection::In;
    static constexpr VarType type = vt::I2;
    static std::int16_t From(Variant* inputs, std::size_t index, ResultSlot&) { return inputs[index].i2; }
};
template <>
struct Argument<std::int32_t> {
    static constexpr ParamDirection direction = ParamDirection::In;
    static constexpr VarType type = vt::I4;
    static std::int32_t From(Variant* inputs, std::size_t index, ResultSlot&) { return inputs[index].i4; }
};
template <>
struct Argument<Out<BSTR>> {
    static constexpr ParamDirection direction = ParamDirection::OutRetval;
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
    static constexpr ParamDirection direction = ParamDirection::OutRetval;
    static constexpr VarType type = vt::I2;
    static Out<std::int16_t> From(Variant*, std::size_t, ResultSlot& result)
    {
        result.value.type = vt::I2;
        return Out<std::int16_t>(&result.value.i2, &result.given);
    }
};
template <>
struct Argument<Out<std::int32_t>> {
    static constexpr ParamDirection direction = ParamDirection::OutRetval;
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
    static std::vector<ParamDirection> Directions() { return {Argument<A>::direction...}; }
};

} // namespace binding

// The binding of one member function to the method with DISPID `id`.
template <auto Method>
MethodBinding Bind(DispId id)
{
    return {id, &binding::Bind<Method>::Call, binding::Bind<Method>::Signature()};
}

// The names in a parameter declaration such as "(BSTR MsgId, Out<BSTR> EmailMsg)": the last word
// of each parameter.
std::vector<std::string> ParameterNames(std::string_view declaration);

// The description of the method `name` with DISPID `id` that `Method` implements: types and
// directions from the member's signature, names from its declaration text.
template <auto Method>
MethodDescription Describe(std::string name, DispId id, std::string_view declaration)
{
    const std::vector<VarType> types = binding::Bind<Method>::Signature();
    const std::vector<ParamDirection> directions = binding::Bind<Method>::Directions();
    const std::vector<std::string> names = ParameterNames(declaration);
    MethodDescription method{std::move(name), id, {}};
    for (std::size_t i = 0; i < types.size(); ++i)
        method.params.push_back({i < names.size() ? names[i] : std::string(), types[i], directions[i]});
    return method;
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
