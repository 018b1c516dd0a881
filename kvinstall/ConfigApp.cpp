/*
 * Keeps CConfigApp's settings in the configuration key under LocalMachine. LoadSettings reads the
 * texts, the scrambled passwords, WebSiteId and the value names of the Domains subkey.
 * SaveSettings writes them back, then removes domain values the program had seen but that are no
 * longer listed. knownDomains_ links the two: Load sets it and Save updates it, so Save deletes
 * only names that a Load or an earlier Save put there.
 */
#include "ConfigApp.h"

#include "ascii/Ascii.h"

#include "registry/Registry.h"
#include "domain/config/Scramble.h"

#include <algorithm>
#include <cctype>

namespace kvinstall {

using platform::ErrorCode;
namespace err = platform::err;
namespace reg = platform::registry;

namespace {

// 256 bytes hold MaxSettingBytes plus a terminator.
constexpr std::uint32_t TextBufferBytes = 256;
// One extra character for the terminator.
constexpr std::uint32_t DomainNameBufferChars = MaxDomainReadChars + 1;

// A missing or unreadable value reads as empty, as from a zero-filled buffer.
std::string ReadText(const reg::Key& key, const char* name)
{
    std::string text;
    key.QueryString(name, TextBufferBytes, text);
    return text;
}

bool ContainsNoCase(const std::vector<std::string>& names, const std::string& name)
{
    return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return platform::ascii::EqualIgnoringCase<char>(n, name); });
}

} // namespace

ErrorCode CConfigApp::LoadSettings()
{
    reg::Key key;
    // If the key cannot be opened, every field and knownDomains_ keeps its previous value.
    if (const ErrorCode code = reg::Key::Open(reg::RootKey::LocalMachine, ConfigKeyPath, reg::Access::Read, key);
        code != err::Success)
        return code;
    MailServerName = ReadText(key, "MailServerName");
    KorvaneServer = ReadText(key, "KorvaneServer");
    MailPath = ReadText(key, "MailPath");
    UserName = ReadText(key, "UserName");
    // The same ScrambleWhole converts between the stored and the in-memory forms, both here and
    // for Password on load and save.
    AdminPwd = korvane::ScrambleWhole(ReadText(key, "AdminPwd"));
    std::uint32_t siteId = 0;
    // A missing or unreadable WebSiteId reads as 0.
    WebSiteId = key.QueryDword("WebSiteId", siteId) == err::Success ? siteId : 0;
    Password = korvane::ScrambleWhole(ReadText(key, "Password"));

    Domains.clear();
    reg::Key domains;
    if (key.OpenSubKey("Domains", reg::Access::Read, domains) == err::Success) {
        std::string name;
        // Any enumeration failure, not only the end of the list, ends the domain list.
        for (std::uint32_t index = 0; domains.EnumValue(index, DomainNameBufferChars, name) == err::Success; ++index)
            Domains.push_back(name);
    }
    knownDomains_ = Domains;
    return err::Success;
}

ErrorCode CConfigApp::SaveSettings()
{
    // AdminPwd is read but never written back here.
    const std::string scrambled = korvane::ScrambleWhole(Password);
    reg::Key key;
    if (const ErrorCode code = reg::Key::Create(reg::RootKey::LocalMachine, ConfigKeyPath, reg::Access::Write, key);
        code != err::Success)
        return code;
    // Every write is still attempted; only the first failure is returned.
    ErrorCode result = err::Success;
    const auto keep = [&result](ErrorCode code) {
        if (result == err::Success)
            result = code;
    };
    keep(key.SetString("KorvaneServer", KorvaneServer));
    keep(key.SetString("MailServerName", MailServerName));
    keep(key.SetString("MailPath", MailPath));
    keep(key.SetString("UserName", UserName));
    keep(key.SetString("Password", scrambled));
    keep(key.SetDword("WebSiteId", WebSiteId));

    reg::Key domains;
    if (const ErrorCode code = key.CreateSubKey("Domains", reg::Access::Write, domains); code != err::Success)
        return result == err::Success ? code : result;
    for (const std::string& domain : Domains)
        keep(domains.SetString(domain, ""));
    // A domain deleted from the list would otherwise come back at the next start. Remove only
    // names this program saw in the key and that no saved entry names, without case.
    std::vector<std::string> stillKnown;
    // A name that was deleted, or was already gone, is forgotten. One whose delete failed stays
    // known, so a later save tries again.
    for (const std::string& name : knownDomains_) {
        if (ContainsNoCase(Domains, name))
            continue;
        const ErrorCode code = domains.DeleteValue(name);
        if (code != err::Success && code != err::FileNotFound) {
            keep(code);
            stillKnown.push_back(name);
        }
    }
    // Example: known {a, b} and Domains {A, c} keep a (it matches A without case) and delete b,
    // giving {A, c}; if deleting b failed, the result is {b, A, c}.
    for (const std::string& domain : Domains)
        if (!ContainsNoCase(stillKnown, domain))
            stillKnown.push_back(domain);
    knownDomains_ = std::move(stillKnown);
    return result;
}

} // namespace kvinstall
