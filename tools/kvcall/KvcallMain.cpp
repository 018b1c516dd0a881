// kvcall: creates an object by its ProgID and calls its methods by name, as the web site's pages
// do. One call from the command line, or a script on standard input with one call per line, all
// on one instance.
#include "ScriptLine.h"

#include "com/Activation.h"
#include "com/Interfaces.h"
#include "text/CodePage.h"

#include <cstdio>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace platform::com;

struct Options {
    bool json = false;
    std::string progId;
    std::vector<std::string> call; // method and arguments; empty: read a script
};

std::string HresultText(HRESULT hr)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(hr));
    return text;
}

std::string Explain(HRESULT hr)
{
    static const std::map<HRESULT, const char*> meanings = {
        {DISP_E_UNKNOWNNAME, "unknown method"},
        {DISP_E_MEMBERNOTFOUND, "no such method"},
        {DISP_E_BADPARAMCOUNT, "wrong number of arguments"},
        {DISP_E_TYPEMISMATCH, "an argument has the wrong type"},
        {DISP_E_OVERFLOW, "an argument is out of range"},
        {DISP_E_NONAMEDARGS, "named arguments are not supported"},
        {E_OUTOFMEMORY, "out of memory"},
        {CO_E_CLASSSTRING, "no class is registered under that ProgID"},
        {REGDB_E_CLASSNOTREG, "the class is not registered"},
        {CO_E_ERRORINDLL, "the library has no DllGetClassObject"},
        {HresultFromWin32(126), "the class's library could not be loaded"},
    };
    const auto found = meanings.find(hr);
    return HresultText(hr) + (found != meanings.end() ? std::string(" (") + found->second + ")" : std::string());
}

class Output {
public:
    explicit Output(bool json) : json_(json)
    {
        if (json_) {
            // Results go to the original standard output; whatever the object prints goes to
            // standard error so that the result lines stay readable by programs.
            results_ = fdopen(fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0), "w");
            dup2(STDERR_FILENO, STDOUT_FILENO);
        } else {
            results_ = stdout;
        }
    }
    ~Output()
    {
        if (json_ && results_)
            std::fclose(results_);
    }

    void Result(const std::string& call, HRESULT hr, const Variant& value)
    {
        if (json_) {
            nlohmann::json line = {{"call", call}, {"hresult", HresultText(hr)}, {"result", JsonOf(value)}};
            std::fprintf(results_, "%s\n", line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
        } else if (value.type != vt::Empty) {
            std::fprintf(results_, "%s\n", TextOf(value).c_str());
        }
        std::fflush(results_);
    }

private:
    static nlohmann::json JsonOf(const Variant& value)
    {
        switch (value.type) {
        case vt::I2: return value.i2;
        case vt::I4: return value.i4;
        case vt::Bool: return value.boolean != 0;
        case vt::Bstr: return platform::Utf16ToUtf8(BstrView(value.bstr));
        default: return nullptr;
        }
    }

    static std::string TextOf(const Variant& value)
    {
        switch (value.type) {
        case vt::I2: return std::to_string(value.i2);
        case vt::I4: return std::to_string(value.i4);
        case vt::Bool: return value.boolean ? "True" : "False";
        case vt::Bstr: return platform::Utf16ToUtf8(BstrView(value.bstr));
        default: return {};
        }
    }

    bool json_;
    FILE* results_ = nullptr;
};

// One call by name; false when it could not be made or failed.
bool Call(IDispatch& object, const std::vector<std::string>& words, Output& output)
{
    const std::string& name = words[0];
    const std::u16string wideName = platform::Utf8ToUtf16(name);
    const char16_t* names[] = {wideName.c_str()};
    DispId id = DispIdUnknown;
    if (const HRESULT hr = object.GetIDsOfNames(IID_IUnknown, names, 1, 0, &id); Failed(hr)) {
        std::cerr << "kvcall: " << name << ": " << Explain(hr) << "\n";
        output.Result(name, hr, Variant());
        return false;
    }
    // Arguments go last first, as automation passes them.
    std::vector<Variant> arguments;
    for (std::size_t i = words.size(); i-- > 1;)
        arguments.push_back(MakeBstrVariant(platform::Utf8ToUtf16(words[i])));
    DispParams parameters;
    parameters.arguments = arguments.data();
    parameters.argumentCount = static_cast<std::uint32_t>(arguments.size());
    Variant result;
    std::uint32_t argumentError = 0;
    const HRESULT hr = object.Invoke(id, IID_IUnknown, 0, dispatchFlags::Method, &parameters, &result, &argumentError);
    output.Result(name, hr, result);
    VariantClear(result);
    for (Variant& argument : arguments)
        VariantClear(argument);
    if (Failed(hr)) {
        std::cerr << "kvcall: " << name << " failed: " << Explain(hr);
        if (hr == DISP_E_TYPEMISMATCH || hr == DISP_E_OVERFLOW)
            std::cerr << " at argument " << (words.size() - 1 - argumentError);
        std::cerr << "\n";
        return false;
    }
    return true;
}

bool RunScript(IDispatch& object, Output& output)
{
    std::string line;
    for (int number = 1; std::getline(std::cin, line); ++number) {
        std::string error;
        const auto words = kvcall::SplitScriptLine(line, error);
        if (!words) {
            std::cerr << "kvcall: line " << number << ": " << error << "\n";
            return false;
        }
        if (words->empty() || (*words)[0].rfind('#', 0) == 0)
            continue;
        if (!Call(object, *words, output))
            return false;
    }
    return true;
}

bool ParseOptions(int argc, char** argv, Options& options)
{
    int index = 1;
    if (index < argc && std::string(argv[index]) == "--json") {
        options.json = true;
        ++index;
    }
    if (index >= argc)
        return false;
    options.progId = argv[index++];
    options.call.assign(argv + index, argv + argc);
    return true;
}

int Run(const Options& options)
{
    Output output(options.json);
    ComPtr<IDispatch> object;
    if (const HRESULT hr = CreateInstanceByProgId(options.progId, IID_IDispatch, object.Receive()); Failed(hr)) {
        std::cerr << "kvcall: cannot create " << options.progId << ": " << Explain(hr) << "\n";
        return 1;
    }
    const bool succeeded = options.call.empty() ? RunScript(*object.Get(), output) : Call(*object.Get(), options.call, output);
    object.Reset();
    FreeUnusedLibraries();
    return succeeded ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::cerr << "usage: kvcall [--json] PROGID [METHOD [ARGUMENT...]]\n"
                     "Without a method, calls are read from standard input, one per line, all on one\n"
                     "instance; words are split and quoted as a shell does, so '' is an empty argument.\n";
        return 2;
    }
    return Run(options);
}
