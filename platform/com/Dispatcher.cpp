/*
 * Implements late binding over a type library description and a list of member-function bindings.
 * GetIDsOfNames maps a method name and its parameter names to DISPIDs and positions. Invoke looks
 * up both the description and the binding for a DISPID, coerces the reversed argument array into
 * declared order, calls the bound function and delivers its out-and-return value. ParameterNames
 * reads parameter names from a declaration text for the description.
 */
#include "com/Dispatcher.h"

#include "com/NameCompare.h"

#include <cctype>
#include <new>

namespace platform::com {

namespace {

// Writes the result into an out-argument that the caller passed by reference.
void StoreInReference(Variant& argument, const Variant& value)
{
    // A by-reference variant receives a full copy of the value, whatever its type.
    if (argument.type == (vt::ByRef | vt::Variant)) {
        VariantCopy(*argument.variantRef, value);
        return;
    }
    // Otherwise the reference must point to exactly the value's type. A mismatch, or a type other
    // than I2, I4 or BSTR, leaves it untouched.
    if (argument.type != (vt::ByRef | value.type))
        return;
    switch (value.type) {
    case vt::I2: *argument.i2Ref = value.i2; break;
    case vt::I4: *argument.i4Ref = value.i4; break;
    case vt::Bstr:
        // The string already in the caller's slot is freed and replaced by a copy, so the caller
        // owns that copy and the result slot keeps its own.
        FreeBstr(*argument.bstrRef);
        *argument.bstrRef = AllocateBstr(BstrView(value.bstr));
        break;
    default: break;
    }
}

// Holds the coerced inputs and clears each one when it goes out of scope. Strings made by coercion
// are therefore freed on every return, including the early one after a failed coercion.
class Inputs {
public:
    explicit Inputs(std::size_t count) : values_(count) {}
    ~Inputs()
    {
        for (Variant& value : values_)
            VariantClear(value);
    }
    Variant* Data() { return values_.data(); }
    Variant& operator[](std::size_t index) { return values_[index]; }

private:
    std::vector<Variant> values_;
};

} // namespace

Dispatcher::Dispatcher(const InterfaceDescription& description, std::vector<MethodBinding> bindings)
    : description_(description), bindings_(std::move(bindings))
{
}

const MethodBinding* Dispatcher::FindBinding(DispId id) const
{
    // A linear search in which the first binding with the DISPID wins.
    for (const MethodBinding& binding : bindings_) {
        if (binding.id == id)
            return &binding;
    }
    return nullptr;
}

bool Dispatcher::BindingsMatchDescription() const
{
    // Description and bindings agree when the counts are equal and each described method has a
    // binding whose types match position by position.
    if (bindings_.size() != description_.methods.size())
        return false;
    for (const MethodDescription& method : description_.methods) {
        const MethodBinding* binding = FindBinding(method.id);
        if (!binding || binding->signature.size() != method.params.size())
            return false;
        for (std::size_t i = 0; i < method.params.size(); ++i) {
            if (binding->signature[i] != method.params[i].type)
                return false;
        }
    }
    return true;
}

HRESULT Dispatcher::GetIDsOfNames(const char16_t* const* names, std::uint32_t count, DispId* ids) const
{
    // An empty request succeeds before the pointers are checked.
    if (count == 0)
        return S_OK;
    if (!names || !ids)
        return E_POINTER;
    // names[0] is the method, and each later name is answered with its index in the declared
    // parameter list, the out-and-return one included. For "(BSTR MsgId, Out<BSTR> EmailMsg)",
    // "EmailMsg" maps to 1.
    const MethodDescription* method = names[0] ? description_.FindByName(names[0]) : nullptr;
    ids[0] = method ? method->id : DispIdUnknown;
    HRESULT hr = method ? S_OK : DISP_E_UNKNOWNNAME;
    for (std::uint32_t i = 1; i < count; ++i) {
        ids[i] = DispIdUnknown;
        if (method && names[i]) {
            for (std::size_t p = 0; p < method->params.size(); ++p) {
                // There is no break, so if two parameters match without case, the later index is
                // kept.
                if (NamesEqualNoCase(names[i], method->params[p].name))
                    ids[i] = static_cast<DispId>(p);
            }
        }
        // Each unknown name is marked DispIdUnknown and the call returns DISP_E_UNKNOWNNAME, but
        // the known IDs are still filled in.
        if (ids[i] == DispIdUnknown)
            hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}

HRESULT Dispatcher::Invoke(void* object, DispId member, std::uint16_t flags, DispParams* parameters, Variant* result,
                           std::uint32_t* argumentError) const
{
    const MethodDescription* method = description_.FindById(member);
    const MethodBinding* binding = FindBinding(member);
    // Only method calls and property gets are served; a put is reported as a missing member.
    if (!method || !binding || !(flags & (dispatchFlags::Method | dispatchFlags::PropertyGet)))
        return DISP_E_MEMBERNOTFOUND;
    DispParams none;
    if (!parameters)
        parameters = &none;
    if (parameters->namedArgumentCount > 0)
        return DISP_E_NONAMEDARGS;
    const std::size_t inputCount = method->InputCount();
    const std::size_t given = parameters->argumentCount;
    // The caller may pass one extra argument, a reference to receive the result, but only for a
    // method that has a result.
    const bool passesOut = method->Result() && given == inputCount + 1;
    if (given != inputCount && !passesOut)
        return DISP_E_BADPARAMCOUNT;

    // Arguments arrive last first; inputs are kept in declared order.
    Inputs inputs(inputCount);
    for (std::size_t i = 0; i < inputCount; ++i) {
        // With one input and two arguments given, input 0 comes from arguments[1], and
        // arguments[0] is the out reference.
        const std::size_t position = given - 1 - i;
        const HRESULT hr = VariantChangeType(inputs[i], parameters->arguments[position], method->params[i].type);
        if (Failed(hr)) {
            if (argumentError)
                *argumentError = static_cast<std::uint32_t>(position);
            return hr;
        }
    }
    ResultSlot slot;
    HRESULT hr = E_UNEXPECTED;
    // No exception may cross the method boundary; running out of memory is the one failure the
    // callers know.
    try {
        hr = binding->invoke(object, inputs.Data(), slot);
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
    } catch (...) {
        hr = E_UNEXPECTED;
    }
    // If the method set no value, nothing is written back, whatever hr is.
    if (!slot.given)
        return hr;
    // The by-reference argument gets a copy, and the result variant then gets the value itself.
    if (passesOut)
        StoreInReference(parameters->arguments[0], slot.value);
    if (result) {
        // The caller's previous result is cleared first. slot.value is not cleared afterwards
        // because its contents now belong to the caller.
        VariantClear(*result);
        *result = slot.value; // hands the result over to the caller
    } else {
        // With no result variant, clearing frees the value, such as a string, that no one else
        // will take.
        VariantClear(slot.value);
    }
    return hr;
}

std::vector<std::string> ParameterNames(std::string_view declaration)
{
    std::vector<std::string> names;
    const auto isNameChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    // Parsing starts after the first '(' or at the start of the text when there is none, and each
    // segment ends at ',' or ')'.
    std::size_t start = declaration.find('(') == std::string_view::npos ? 0 : declaration.find('(') + 1;
    while (start < declaration.size()) {
        std::size_t end = declaration.find_first_of(",)", start);
        if (end == std::string_view::npos)
            end = declaration.size();
        std::size_t last = end;
        // Trailing characters that cannot be in a name are skipped, then the last run of name
        // characters is taken, so " Out<BSTR> EmailMsg" gives "EmailMsg".
        while (last > start && !isNameChar(declaration[last - 1]))
            --last;
        std::size_t first = last;
        while (first > start && isNameChar(declaration[first - 1]))
            --first;
        // An empty segment, as in "()", adds no name.
        if (last > first)
            names.emplace_back(declaration.substr(first, last - first));
        start = end + 1;
    }
    return names;
}

} // namespace platform::com
