/*
 * Wraps a dispatch object created by ProgID so its methods can be called by name with UTF-8 text
 * arguments. Invoke resolves the name to a dispatch id, passes the arguments as UTF-16 text
 * variants and calls the method. Call, CallNumber and Text build on Invoke and read the result as
 * text or as a 16- or 32-bit integer.
 */
#include "WebObject.h"

#include "com/Activation.h"
#include "text/CodePage.h"

namespace korvane::web {

using namespace platform::com;

std::optional<WebObject> WebObject::Create(const std::string& progId)
{
    ComPtr<IDispatch> object;
    if (Failed(CreateInstanceByProgId(progId, IID_IDispatch, object.Receive())) || !object)
        return std::nullopt;
    return WebObject(std::move(object));
}

bool WebObject::Invoke(const std::string& method, const std::vector<std::string>& arguments, Variant& result)
{
    const std::u16string name = platform::Utf8ToUtf16(method);
    const char16_t* names[] = {name.c_str()};
    DispId id = DispIdUnknown;
    // A name the object does not know fails here, and then no call is made.
    if (Failed(object_->GetIDsOfNames(IID_IUnknown, names, 1, 0, &id)))
        return false;
    // Automation passes arguments last first.
    std::vector<Variant> passed;
    // Reversed: for arguments {"a", "b"} the passed array holds b, then a.
    for (auto it = arguments.rbegin(); it != arguments.rend(); ++it)
        passed.push_back(MakeBstrVariant(platform::Utf8ToUtf16(*it)));
    DispParams parameters;
    parameters.arguments = passed.data();
    parameters.argumentCount = static_cast<std::uint32_t>(passed.size());
    std::uint32_t argumentError = 0;
    const HRESULT hr = object_->Invoke(id, IID_IUnknown, 0, dispatchFlags::Method, &parameters, &result, &argumentError);
    // Argument variants are cleared after the call whether or not it succeeded; the result variant
    // is left to the caller.
    for (Variant& argument : passed)
        VariantClear(argument);
    return !Failed(hr);
}

bool WebObject::Call(const std::string& method, const std::vector<std::string>& arguments, std::string& result)
{
    Variant value;
    const bool called = Invoke(method, arguments, value);
    result.clear();
    // A result of another type, or a null string, leaves the text empty but still returns true.
    if (called && value.type == vt::Bstr && value.bstr)
        result = platform::Utf16ToUtf8(BstrView(value.bstr));
    VariantClear(value);
    return called;
}

bool WebObject::Call(const std::string& method, const std::vector<std::string>& arguments)
{
    std::string ignored;
    return Call(method, arguments, ignored);
}

bool WebObject::CallNumber(const std::string& method, const std::vector<std::string>& arguments, std::int32_t& result)
{
    Variant value;
    bool called = Invoke(method, arguments, value);
    // Only 16- and 32-bit integer results count; any other type turns a successful call into false
    // and leaves result unchanged.
    if (called && value.type == vt::I2)
        result = value.i2;
    else if (called && value.type == vt::I4)
        result = value.i4;
    else
        called = false;
    VariantClear(value);
    return called;
}

std::string WebObject::Text(const std::string& method, const std::vector<std::string>& arguments)
{
    std::string result;
    Call(method, arguments, result);
    return result;
}

} // namespace korvane::web
