/*
 * Applies configuration commands to the configuration store: general settings by name, the
 * administrator password, per-account mail data, hosted domains and the outcome of an update
 * check. SaveSetting first offers the payload to the site, digest, scanner and quarantine parsers,
 * then to a fixed list of further names with their own checks. Each write goes through a key from
 * OpenConfig, and Stored turns the store's error code into the reply.
 */
#include "stores/KeyStore.h"

#include "stores/MailSettings.h"

#include "files/PathTranslation.h"
#include "registry/Registry.h"
#include "domain/config/ConfigKey.h"
#include "domain/config/Scramble.h"
#include "domain/config/DigestSettings.h"
#include "domain/config/ScannerSettings.h"
#include "domain/config/QuarantineSettings.h"
#include "domain/config/SiteSettings.h"
#include "domain/base/SingleName.h"

#include "domain/config/DeploymentSettings.h"
#include "NetUpdate.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <optional>

namespace kvserver {

namespace {

namespace err = platform::err;
using namespace platform::registry;
namespace config = korvane::config;

// Largest text, in bytes, that SaveSetting, SaveAdminPassword and AddDomain accept.
constexpr std::size_t LongestText = 255;
// The folder inside which MailPath must lie, fixed at installation and never set over the wire:
// the service acts as root in the quarantine.
constexpr const char* MailPathRootValue = "MailPathRoot";
constexpr const char* DefaultMailPathRoot = "C:\\";
constexpr const char* ProductVersion = "1.0";

CommandOutcome Stored(platform::ErrorCode code, const char* what)
{
    return code == err::Success ? CommandOutcome::Ok(std::string(what) + " stored")
                                : CommandOutcome::Refused(std::string("cannot store ") + what);
}

// Opens or creates the main configuration key, or one subkey below it, for reading and writing;
// the result of Create is not returned.
Key OpenConfig(const std::string& subKey = {})
{
    Key key;
    Key::Create(RootKey::LocalMachine, config::KeyPathOf(subKey), Access::ReadWrite, key);
    return key;
}

bool ParseNumber(std::string_view text, long& number)
{
    // Leading blanks are skipped because the SAD lengths are right-aligned in ten columns.
    // Anything after the digits fails, so 12x and an all-blank text are refused.
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return false;
    text.remove_prefix(first);
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    return error == std::errc() && end == text.data() + text.size();
}

// One "%10d%s" piece of the SAD payload.
bool TakeCounted(std::string_view& payload, std::string& text)
{
    long length = 0;
    // Example: nine blanks and 5, then hello world, yield hello and leave " world". A negative
    // length, or one past the payload's end, is refused before substr.
    if (payload.size() < 10 || !ParseNumber(payload.substr(0, 10), length) || length < 0 ||
        static_cast<std::size_t>(length) > payload.size() - 10)
        return false;
    text = payload.substr(10, static_cast<std::size_t>(length));
    payload.remove_prefix(10 + static_cast<std::size_t>(length));
    return true;
}

std::optional<std::string> ResolvedFolder(const std::string& windowsPath)
{
    std::string linuxPath;
    if (platform::files::ToLinuxPath(windowsPath, linuxPath) != err::Success)
        return std::nullopt;
    std::error_code failure;
    // canonical resolves every link and fails on a missing path, so both sides of the comparison
    // below are real folder paths.
    const std::filesystem::path resolved = std::filesystem::canonical(linuxPath, failure);
    if (failure || !std::filesystem::is_directory(resolved, failure))
        return std::nullopt;
    return resolved.string();
}

// An existing folder inside the allowed root, both compared with their links resolved.
bool IsAllowedMailPath(const Key& key, const std::string& windowsPath)
{
    std::string rootText;
    if (key.QueryString(MailPathRootValue, config::KeyTextBufferBytes, rootText) != err::Success || rootText.empty())
        rootText = DefaultMailPathRoot;
    const std::optional<std::string> root = ResolvedFolder(rootText), folder = ResolvedFolder(windowsPath);
    if (!root || !folder)
        return false;
    // The separator after the root keeps a sibling such as /srvx from passing for /srv; a root of
    // / already ends in one.
    return *folder == *root || folder->starts_with(*root == "/" ? *root : *root + "/");
}

// The web site's own settings, the digest's, the scanner's, the quarantine's and the bounded mail
// settings; nullopt when the payload names none of them.
std::optional<CommandOutcome> SaveSiteSetting(std::string_view payload)
{
    const std::size_t blank = payload.find(' ');
    if (blank == std::string_view::npos)
        return std::nullopt;
    const std::string name(payload.substr(0, blank));
    // Parsers are tried in turn and the first that knows the name decides; a known name with a bad
    // value stops here with that parser's problem.
    auto parsed = config::ParseSiteSetting(name, payload.substr(blank + 1));
    if (!parsed)
        parsed = config::ParseDigestSetting(name, payload.substr(blank + 1));
    if (!parsed && name == AllowSourceRoutes.name)
        parsed = config::ParseBoundedNumber(AllowSourceRoutes, payload.substr(blank + 1));
    if (!parsed)
        parsed = config::ParseScannerSetting(name, payload.substr(blank + 1));
    if (!parsed)
        parsed = config::ParseQuarantineSetting(name, payload.substr(blank + 1));
    if (!parsed)
        return std::nullopt;
    if (!parsed->problem.empty())
        return CommandOutcome::Refused(parsed->problem);
    Key key = OpenConfig();
    return Stored(parsed->isNumber ? key.SetDword(name, parsed->number) : key.SetString(name, parsed->text), name.c_str());
}

} // namespace

CommandOutcome SaveSetting(std::string_view payload)
{
    if (auto site = SaveSiteSetting(payload))
        return *site;
    static const char* const allowed[] = {config::MailServerName, config::KorvaneServer, config::MailPath,
                                          config::UserName, config::Password, config::DebugMode,
                                          MessageSizeLimit, RetryTime, CalloutCacheTime};
    for (const char* name : allowed) {
        const std::string prefix = std::string(name) + " ";
        // The name must be followed by a blank, so a name sent with no value at all falls through
        // to the refusal at the end.
        if (payload.substr(0, prefix.size()) != prefix)
            continue;
        std::string value(payload.substr(prefix.size()));
        if (value.size() > LongestText || value.find('\0') != std::string::npos)
            return CommandOutcome::Refused("value too long");
        Key key = OpenConfig();
        if (std::string_view(name) == config::DebugMode) {
            long mode = 0;
            if (!ParseNumber(value, mode))
                return CommandOutcome::Refused("Debug Mode takes a number");
            return Stored(key.SetDword(name, static_cast<std::uint32_t>(mode)), name);
        }
        if (const std::string_view named(name); named == MessageSizeLimit || named == RetryTime || named == CalloutCacheTime) {
            long number = 0;
            // The range fits a 32-bit value: zero and negatives are refused, and so is anything
            // above 4294967295.
            if (!ParseNumber(value, number) || number <= 0 || number > 0xffffffffL)
                return CommandOutcome::Refused(std::string(name) + " takes a positive number");
            return Stored(key.SetDword(name, static_cast<std::uint32_t>(number)), name);
        }
        if (std::string_view(name) == config::MailPath) {
            if (!value.empty() && value.back() != '\\')
                value += '\\';
            if (!IsAllowedMailPath(key, value))
                return CommandOutcome::Refused("MailPath must be an existing folder inside the allowed quarantine root");
        }
        if (std::string_view(name) == config::Password)
            value = korvane::ScrambleWhole(value);
        return Stored(key.SetString(name, value), name);
    }
    return CommandOutcome::Refused("this setting cannot be changed");
}

CommandOutcome SaveAdminPassword(const std::string& userId, std::string_view scrambled)
{
    // Only the user id admin may set it; the text arrives already scrambled and is stored as sent.
    if (userId != "admin")
        return CommandOutcome::Refused("only the administrator changes the administrator password");
    if (scrambled.empty() || scrambled.size() > LongestText || scrambled.find('\0') != std::string_view::npos)
        return CommandOutcome::Refused("not a storable password");
    return Stored(OpenConfig().SetString(config::AdminPwd, scrambled), "administrator password");
}

CommandOutcome SaveAccountData(std::string_view payload)
{
    std::string userId, server, password;
    long flag = 0;
    // Three counted pieces (user, server, password), then the flag as the whole rest of the
    // payload.
    if (!TakeCounted(payload, userId) || !TakeCounted(payload, server) || !TakeCounted(payload, password) ||
        !ParseNumber(payload, flag))
        return CommandOutcome::Refused("malformed account data");
    if (!korvane::IsSingleName(userId))
        return CommandOutcome::Refused("not a valid account name");
    // All three values go below Accounts\<id>; a failed write skips the later ones, but earlier
    // ones stay stored.
    Key account = OpenConfig(std::string(config::Accounts) + "\\" + userId);
    platform::ErrorCode code = account.SetString(config::AlternateMailServer, server);
    if (code == err::Success)
        code = account.SetString(config::AlternateMailPwd, password);
    if (code == err::Success)
        code = account.SetString(config::SkipScanning, std::to_string(flag));
    return Stored(code, "account data");
}

CommandOutcome AddDomain(std::string_view domain)
{
    if (domain.empty() || domain.size() > LongestText || domain.find('\0') != std::string_view::npos)
        return CommandOutcome::Refused("not a valid domain name");
    // Each domain is a value name with empty data under Domains, so adding one twice leaves a
    // single value.
    return Stored(OpenConfig(config::Domains).SetString(domain, ""), "domain");
}

CommandOutcome DeleteDomain(std::string_view domain)
{
    const platform::ErrorCode code = OpenConfig(config::Domains).DeleteValue(domain);
    // Any failure is reported as no such domain, whatever the store's code.
    return code == err::Success ? CommandOutcome::Ok("domain deleted") : CommandOutcome::Refused("no such domain");
}

std::string ConfiguredUpdateServer()
{
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    // The deployment settings are read from the folder of the running executable; when that link
    // cannot be read, the host is empty.
    return error ? std::string() : korvane::ReadDeploymentSettings(self.parent_path()).updateServerHost;
}

CommandOutcome RunNetUpdate()
{
    // The library only asks and compares; its outcome is stored where the pages look for it.
    NetUpdateCheck(config::ServiceName, ProductVersion, ConfiguredUpdateServer().c_str(), 0);
    std::string outcome(config::NetUpdateErrorBufferBytes, '\0');
    // The length NetUpdateOutcome reports is capped one below the buffer size, so an overlong
    // report is cut short.
    outcome.resize(std::min<std::size_t>(NetUpdateOutcome(outcome.data(), outcome.size()), outcome.size() - 1));
    OpenConfig().SetString(config::NetUpdateError, outcome);
    // The reply is Ok whatever the check found; its outcome is kept only in the NetUpdateError
    // value.
    return CommandOutcome::Ok("net update finished");
}

} // namespace kvserver
