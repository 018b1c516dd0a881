/*
 * Reads and writes the web server's sites in the local machine registry: each site is a numbered
 * subkey holding its description and home folder, with Bindings and Applications subkeys below it.
 * Reads give empty results when a key cannot be opened; writes open the site by its number and
 * change only what they are given. Numbered subkeys are parsed and sorted numerically, and both
 * site numbering and binding numbering rely on that order.
 */
#include "webwire/WebSites.h"

#include "registry/Registry.h"

#include <algorithm>
#include <charconv>

namespace webserver {

using namespace platform;
using platform::registry::Access;
using platform::registry::Key;
using platform::registry::RootKey;

namespace {

// Size limit passed for every string value read.
constexpr std::uint32_t TextBufferBytes = 1024;
constexpr std::uint32_t NameBufferChars = 256;

std::string SiteKeyPath(std::uint32_t id) { return std::string(SitesKey) + "\\" + std::to_string(id); }

std::optional<std::uint32_t> ParseNumber(std::string_view text)
{
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be digits that fit 32 bits and are not zero: "12" gives 12 and "007"
    // gives 7, while "0", "12a", "-1" and "4294967296" give nothing.
    if (error != std::errc() || end != text.data() + text.size() || value == 0)
        return std::nullopt;
    return value;
}

std::vector<std::string> SubKeyNames(const Key& key)
{
    std::vector<std::string> names;
    std::string name;
    // Stops at the first index that does not answer Success, whatever the reason.
    for (std::uint32_t index = 0; key.EnumSubKey(index, NameBufferChars, name) == err::Success; ++index)
        names.push_back(name);
    return names;
}

// Subkeys named by numbers, in numeric order ("10" after "9").
std::vector<std::uint32_t> NumberedSubKeys(const Key& key)
{
    std::vector<std::uint32_t> numbers;
    for (const std::string& name : SubKeyNames(key))
        if (const auto number = ParseNumber(name))
            numbers.push_back(*number);
    // AddWebSite's binary search and SetBinding's use of the last number as the highest both need
    // this order.
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

std::string QueryText(const Key& key, std::string_view name)
{
    std::string text;
    key.QueryString(name, TextBufferBytes, text);
    return text;
}

std::vector<Binding> ReadBindings(const Key& site)
{
    std::vector<Binding> bindings;
    Key list;
    if (site.OpenSubKey("Bindings", Access::Read, list) != err::Success)
        return bindings;
    // Entries that cannot be opened, or whose Binding text does not parse, are skipped rather than
    // failing the whole site.
    for (const std::uint32_t number : NumberedSubKeys(list)) {
        Key entry;
        if (list.OpenSubKey(std::to_string(number), Access::Read, entry) != err::Success)
            continue;
        auto binding = ParseBinding(QueryText(entry, "Binding"));
        if (!binding)
            continue;
        binding->certificate = QueryText(entry, "Certificate");
        binding->key = QueryText(entry, "Key");
        bindings.push_back(*binding);
    }
    return bindings;
}

std::vector<WebApplication> ReadApplications(const Key& site)
{
    std::vector<WebApplication> applications;
    Key list;
    if (site.OpenSubKey("Applications", Access::Read, list) != err::Success)
        return applications;
    for (const std::string& name : SubKeyNames(list)) {
        Key entry;
        if (list.OpenSubKey(name, Access::Read, entry) == err::Success)
            applications.push_back({name, QueryText(entry, "Path")});
    }
    return applications;
}

ErrorCode OpenSiteForWriting(std::uint32_t id, Key& site)
{
    // Id 0 is refused with FileNotFound, as for a site that does not exist.
    if (id == 0)
        return err::FileNotFound;
    return Key::Open(RootKey::LocalMachine, SiteKeyPath(id), Access::ReadWrite, site);
}

} // namespace

std::string Binding::Text() const { return address + ":" + std::to_string(port) + ":" + host; }

std::optional<Binding> ParseBinding(std::string_view text)
{
    const std::size_t first = text.find(':');
    if (first == std::string_view::npos)
        return std::nullopt;
    const std::size_t second = text.find(':', first + 1);
    const std::string_view portText =
        text.substr(first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1);
    const auto port = ParseNumber(portText);
    // Port 0 is already refused by ParseNumber; anything above 65535 is refused here.
    if (!port || *port > 65535)
        return std::nullopt;
    Binding binding;
    binding.address = std::string(text.substr(0, first));
    binding.port = static_cast<std::uint16_t>(*port);
    if (second != std::string_view::npos)
        binding.host = std::string(text.substr(second + 1));
    return binding;
}

std::optional<WebSite> ReadWebSite(std::uint32_t id)
{
    Key key;
    if (id == 0 || Key::Open(RootKey::LocalMachine, SiteKeyPath(id), Access::Read, key) != err::Success)
        return std::nullopt;
    WebSite site;
    site.id = id;
    site.description = QueryText(key, "Description");
    site.homeFolder = QueryText(key, "Path");
    site.bindings = ReadBindings(key);
    site.applications = ReadApplications(key);
    return site;
}

std::vector<WebSite> ReadWebSites()
{
    std::vector<WebSite> sites;
    Key key;
    if (Key::Open(RootKey::LocalMachine, SitesKey, Access::Read, key) != err::Success)
        return sites;
    for (const std::uint32_t id : NumberedSubKeys(key))
        if (auto site = ReadWebSite(id))
            sites.push_back(std::move(*site));
    return sites;
}

ErrorCode AddWebSite(WebSite& site)
{
    Key sites;
    if (const ErrorCode code = Key::Create(RootKey::LocalMachine, SitesKey, Access::ReadWrite, sites); code != err::Success)
        return code;
    const std::vector<std::uint32_t> taken = NumberedSubKeys(sites);
    // Lowest free number: with sites 1, 2 and 4 taken, the loop stops at 3.
    std::uint32_t id = 1;
    while (std::binary_search(taken.begin(), taken.end(), id))
        ++id;
    Key key;
    if (const ErrorCode code = sites.CreateSubKey(std::to_string(id), Access::ReadWrite, key); code != err::Success)
        return code;
    // The id is stored once the key exists, so the caller has it even when a later binding or
    // application write returns an error.
    site.id = id;
    key.SetString("Description", site.description);
    key.SetString("Path", site.homeFolder);
    // Bindings and applications go through SetBinding and CreateApplication, which each reopen the
    // site by its new number.
    for (const Binding& binding : site.bindings)
        if (const ErrorCode code = SetBinding(id, binding); code != err::Success)
            return code;
    for (const WebApplication& application : site.applications)
        if (const ErrorCode code = CreateApplication(id, application.name, application.folder); code != err::Success)
            return code;
    return err::Success;
}

ErrorCode SetWebSite(std::uint32_t id, std::string_view description, std::string_view homeFolder)
{
    Key site;
    if (const ErrorCode code = OpenSiteForWriting(id, site); code != err::Success)
        return code;
    // The description is written first, so a failure there leaves Path untouched.
    if (!description.empty())
        if (const ErrorCode code = site.SetString("Description", description); code != err::Success)
            return code;
    if (!homeFolder.empty())
        return site.SetString("Path", homeFolder);
    return err::Success;
}

ErrorCode SetBinding(std::uint32_t id, const Binding& binding)
{
    Key site, list;
    if (const ErrorCode code = OpenSiteForWriting(id, site); code != err::Success)
        return code;
    if (const ErrorCode code = site.CreateSubKey("Bindings", Access::ReadWrite, list); code != err::Success)
        return code;
    const std::vector<std::uint32_t> numbers = NumberedSubKeys(list);
    // A new binding takes the number after the highest: with 1, 2 and 5 present it gets 6, so gaps
    // are not reused the way site numbers are.
    std::uint32_t number = numbers.empty() ? 1 : numbers.back() + 1;
    for (const std::uint32_t existing : numbers) {
        Key entry;
        if (list.OpenSubKey(std::to_string(existing), Access::Read, entry) == err::Success &&
            QueryText(entry, "Binding") == binding.Text()) {
            number = existing;
            break;
        }
    }
    Key entry;
    if (const ErrorCode code = list.CreateSubKey(std::to_string(number), Access::ReadWrite, entry); code != err::Success)
        return code;
    entry.SetString("Binding", binding.Text());
    // A plain binding drops any Certificate and Key left over from a secure binding with the same
    // text.
    if (binding.Secure()) {
        entry.SetString("Certificate", binding.certificate);
        return entry.SetString("Key", binding.key);
    }
    entry.DeleteValue("Certificate");
    entry.DeleteValue("Key");
    return err::Success;
}

bool IsApplicationName(std::string_view name)
{
    // Dot names and names over 200 characters are refused, and the allowed characters exclude
    // backslashes, so a name always stays one subkey under Applications.
    if (name.empty() || name == "." || name == ".." || name.size() > 200)
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
               c == '-';
    });
}

ErrorCode CreateApplication(std::uint32_t id, std::string_view name, std::string_view folder)
{
    if (!IsApplicationName(name))
        return err::InvalidName;
    Key site, entry;
    if (const ErrorCode code = OpenSiteForWriting(id, site); code != err::Success)
        return code;
    if (const ErrorCode code = site.CreateSubKey("Applications\\" + std::string(name), Access::ReadWrite, entry);
        code != err::Success)
        return code;
    return entry.SetString("Path", folder);
}

ErrorCode DeleteApplication(std::uint32_t id, std::string_view name)
{
    if (!IsApplicationName(name))
        return err::InvalidName;
    Key site;
    if (const ErrorCode code = OpenSiteForWriting(id, site); code != err::Success)
        return code;
    // Whatever DeleteTree answers is returned; DeleteWebApp counts FileNotFound as the application
    // being gone.
    return site.DeleteTree("Applications\\" + std::string(name));
}

} // namespace webserver
