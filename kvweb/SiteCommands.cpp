/*
 * Implements kvweb --list and kvweb site add|set by reading and changing the web server's key
 * through the webserver functions. Command-line text arrives as UTF-8 and is converted to ANSI
 * before it is stored; listing converts it back. SiteCommand dispatches on the first word. AddSite
 * and SetSite read "--name value" pairs with ReadOptions and build a binding with MakeBinding.
 * Report turns a platform error code into a message and exit status 1.
 */
#include "SiteCommands.h"

#include "text/CodePage.h"
#include "webwire/WebSites.h"

#include <charconv>
#include <iostream>
#include <map>

namespace kvweb {

using platform::AnsiToUtf8;
using platform::Utf8ToAnsi;

namespace {

int SiteUsage()
{
    std::cerr << "usage: kvweb site add DESCRIPTION FOLDER BINDING [--certificate FILE --key FILE]\n"
                 "       kvweb site set SITE [--description TEXT] [--folder FOLDER]\n"
                 "                           [--binding BINDING [--certificate FILE --key FILE]]\n"
                 "BINDING is address:port:host, e.g. \":80:\" or \"127.0.0.1:443:www.example.com\".\n";
    return 2;
}

// "--name value" pairs; false when one has no value or is not known.
bool ReadOptions(const std::vector<std::string>& arguments, std::size_t from, std::map<std::string, std::string>& options)
{
    // A repeated option keeps its last value: "--folder /a --folder /b" keeps "/b". A trailing
    // name without a value fails.
    for (std::size_t i = from; i < arguments.size(); i += 2) {
        const std::string& name = arguments[i];
        if (name != "--description" && name != "--folder" && name != "--binding" && name != "--certificate" &&
            name != "--key")
            return false;
        if (i + 1 >= arguments.size())
            return false;
        options[name] = arguments[i + 1];
    }
    return true;
}

bool MakeBinding(const std::string& text, const std::map<std::string, std::string>& options, webserver::Binding& binding)
{
    const auto parsed = webserver::ParseBinding(Utf8ToAnsi(text));
    if (!parsed) {
        std::cerr << "kvweb: \"" << text << "\" is not a binding (address:port:host)\n";
        return false;
    }
    binding = *parsed;
    const auto certificate = options.find("--certificate");
    const auto key = options.find("--key");
    // Both options or neither: one of them alone is refused.
    if ((certificate == options.end()) != (key == options.end())) {
        std::cerr << "kvweb: HTTPS needs both --certificate and --key\n";
        return false;
    }
    if (certificate != options.end()) {
        binding.certificate = Utf8ToAnsi(certificate->second);
        binding.key = Utf8ToAnsi(key->second);
    }
    return true;
}

// Returns 0 on success, so callers of the form "if (const int failed = Report(...))" go on only
// when the change was stored.
int Report(platform::ErrorCode code, const std::string& what)
{
    if (code == platform::err::Success)
        return 0;
    std::cerr << "kvweb: " << what << " failed with error " << code
              << (code == platform::err::AccessDenied ? " (only root changes the web server)" : "") << "\n";
    return 1;
}

int AddSite(const std::vector<std::string>& arguments)
{
    std::map<std::string, std::string> options;
    // arguments[0] is "add", so three positional words must follow. After them only --certificate
    // and --key are allowed; giving description, folder or binding again as an option is a usage
    // error.
    if (arguments.size() < 4 || !ReadOptions(arguments, 4, options) || options.count("--description") ||
        options.count("--folder") || options.count("--binding"))
        return SiteUsage();
    webserver::WebSite site;
    site.description = Utf8ToAnsi(arguments[1]);
    site.homeFolder = Utf8ToAnsi(arguments[2]);
    webserver::Binding binding;
    if (!MakeBinding(arguments[3], options, binding))
        return 1;
    site.bindings.push_back(binding);
    if (const int failed = Report(webserver::AddWebSite(site), "adding the site"))
        return failed;
    std::cout << "site " << site.id << " added\n";
    return 0;
}

int SetSite(const std::vector<std::string>& arguments)
{
    std::map<std::string, std::string> options;
    std::uint32_t id = 0;
    if (arguments.size() < 2 || !ReadOptions(arguments, 2, options))
        return SiteUsage();
    // from_chars must consume the whole word, so "12x" and "-1" are refused, as is a number the
    // key has no site for.
    const auto [end, error] = std::from_chars(arguments[1].data(), arguments[1].data() + arguments[1].size(), id);
    if (error != std::errc() || end != arguments[1].data() + arguments[1].size() || !webserver::ReadWebSite(id)) {
        std::cerr << "kvweb: there is no site " << arguments[1] << "\n";
        return 1;
    }
    // When only one of the two is given, the other is passed as empty text, because operator[]
    // inserts it.
    if (options.count("--description") || options.count("--folder"))
        if (const int failed = Report(webserver::SetWebSite(id, Utf8ToAnsi(options["--description"]),
                                                            Utf8ToAnsi(options["--folder"])),
                                      "changing the site"))
            return failed;
    // A description or folder change is already stored by now, even if the binding below then
    // fails.
    if (options.count("--binding")) {
        webserver::Binding binding;
        if (!MakeBinding(options["--binding"], options, binding))
            return 1;
        return Report(webserver::SetBinding(id, binding), "setting the binding");
    }
    // A certificate or key without --binding is a usage error, but only after any description or
    // folder change has been stored.
    if (options.count("--certificate") || options.count("--key"))
        return SiteUsage();
    return 0;
}

} // namespace

// Always returns 0. Fields are separated by two spaces, and the certificate and key are shown only
// for HTTPS bindings.
int ListSites()
{
    for (const webserver::WebSite& site : webserver::ReadWebSites()) {
        std::cout << site.id << "  " << AnsiToUtf8(site.description) << "  " << AnsiToUtf8(site.homeFolder) << "\n";
        for (const webserver::Binding& binding : site.bindings) {
            std::cout << "    binding " << AnsiToUtf8(binding.Text());
            if (binding.Secure())
                std::cout << "  HTTPS certificate " << AnsiToUtf8(binding.certificate) << " key "
                          << AnsiToUtf8(binding.key);
            std::cout << "\n";
        }
        for (const webserver::WebApplication& application : site.applications)
            std::cout << "    application /" << AnsiToUtf8(application.name) << "  " << AnsiToUtf8(application.folder)
                      << "\n";
    }
    return 0;
}

int SiteCommand(const std::vector<std::string>& arguments)
{
    if (arguments.empty())
        return SiteUsage();
    if (arguments[0] == "add")
        return AddSite(arguments);
    if (arguments[0] == "set")
        return SetSite(arguments);
    return SiteUsage();
}

} // namespace kvweb
