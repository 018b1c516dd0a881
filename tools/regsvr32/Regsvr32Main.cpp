// regsvr32: registers or unregisters a self-registering library by calling its
// DllRegisterServer or DllUnregisterServer.
#include "com/Activation.h"
#include "files/PathTranslation.h"

#include <cstdio>
#include <dlfcn.h>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Exit codes as the Windows tool has them.
enum Exit { Succeeded = 0, BadArguments = 1, LoadFailed = 3, NoEntryPoint = 4, CallFailed = 5 };

// file holds the first argument that is not a switch. Parsing fails if it is still empty at the
// end.
struct Options {
    bool unregister = false;
    bool silent = false;
    std::string file;
};

bool IsSwitch(const std::string& argument, char letter)
{
    // Accepts "/" or "-" followed by the letter in either case, and nothing longer. With 'u',
    // letter - 'a' + 'A' gives 'U', so the letter passed in must be lowercase. "/us" is not a
    // switch and is taken as the file.
    return argument.size() == 2 && (argument[0] == '/' || argument[0] == '-') &&
           (argument[1] == letter || argument[1] == letter - 'a' + 'A');
}

bool ParseOptions(const std::vector<std::string>& arguments, Options& options)
{
    // Switches may come before or after the file and may repeat. A second file name, or an empty
    // argument, makes parsing fail.
    for (const std::string& argument : arguments) {
        if (IsSwitch(argument, 'u'))
            options.unregister = true;
        else if (IsSwitch(argument, 's'))
            options.silent = true;
        else if (options.file.empty() && !argument.empty())
            options.file = argument;
        else
            return false;
    }
    return !options.file.empty();
}

// A drive path is translated; a Linux path is made absolute so that dlopen does not search.
std::string LoadablePath(const std::string& file)
{
    // Drive paths come back translated to a Linux path. Anything else is made absolute, because
    // dlopen searches the library path for a name without a slash.
    if (auto linuxPath = platform::files::TranslatedDrivePath(file))
        return *linuxPath;
    return std::filesystem::absolute(file).string();
}

int Report(const Options& options, int exitCode, const std::string& message)
{
    // Silent mode suppresses failures as well as success, leaving only the exit status. Success
    // goes to stdout and every other outcome to stderr.
    if (!options.silent)
        std::fprintf(exitCode == Succeeded ? stdout : stderr, "%s\n", message.c_str());
    return exitCode;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!ParseOptions(std::vector<std::string>(argv + 1, argv + argc), options)) {
        std::fprintf(stderr, "usage: regsvr32 [/u] [/s] FILE\n"
                             "  /u  unregister instead of register\n"
                             "  /s  silent: report nothing, only the exit status\n");
        return BadArguments;
    }
    const char* entryName = options.unregister ? "DllUnregisterServer" : "DllRegisterServer";
    // RTLD_NOW resolves all of the library's symbols at load time, so an unresolved one fails here
    // as LoadFailed rather than during the call. RTLD_LOCAL keeps its symbols from resolving
    // libraries loaded later.
    void* library = dlopen(LoadablePath(options.file).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return Report(options, LoadFailed, "The module \"" + options.file + "\" failed to load: " + dlerror());
    auto entry = reinterpret_cast<platform::com::DllRegisterServerFunction>(dlsym(library, entryName));
    if (!entry) {
        // The library is closed before reporting on both paths, and the message is built only from
        // this program's own strings.
        dlclose(library);
        return Report(options, NoEntryPoint,
                      "The module \"" + options.file + "\" was loaded but the entry-point " + entryName + " was not found.");
    }
    const platform::com::HRESULT hr = entry();
    dlclose(library);
    if (platform::com::Failed(hr)) {
        char code[16];
        // The code is printed as eight hex digits with a 0x prefix, for example 1 as "0x00000001".
        // That is 10 characters plus the terminator, within 16 bytes.
        std::snprintf(code, sizeof code, "0x%08x", static_cast<unsigned>(hr));
        return Report(options, CallFailed,
                      std::string(entryName) + " in " + options.file + " failed.\nReturn code was: " + code);
    }
    return Report(options, Succeeded, std::string(entryName) + " in " + options.file + " succeeded.");
}
