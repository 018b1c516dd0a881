/*
 * Reads, writes and evaluates the control access list that each service keeps as one registry
 * string. The text form "account:right,right;account:right" is read by ParseAccessList and
 * ParseRights and written by FormatAccessList and FormatRights. ReadAccessList loads the list,
 * SetControlAccess rewrites it for one account at a time, and ControlRightsOf works out what a uid
 * may do. RightsForServiceAccess turns a handle's service access mask into the rights that the
 * list must grant for it.
 */
#include "services/ServiceAccess.h"

#include "ascii/Ascii.h"
#include "registry/Registry.h"
#include "services/ServiceManager.h"

#include <pwd.h>
#include <sstream>

namespace platform::services {

namespace {

using registry::Access;
using registry::Key;
using registry::RootKey;

constexpr const char* AccessValue = "ControlAccess";

std::string SecurityKeyPath(const std::string& serviceName)
{
    return std::string(ServicesKey) + "\\" + serviceName + "\\Security";
}

// Empty text gives no parts, a trailing separator adds no empty part, and "a;;b" gives an empty
// middle part.
std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, separator);)
        parts.push_back(part);
    return parts;
}

std::string Trimmed(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string AccountName(uid_t uid)
{
    passwd entry{};
    passwd* found = nullptr;
    // An account entry that does not fit in 4096 bytes makes getpwuid_r fail, which yields an
    // empty name and so no rights.
    std::vector<char> buffer(4096);
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return {};
    return found->pw_name;
}

} // namespace

bool ParseRights(const std::string& text, std::uint32_t& rights)
{
    // Words are trimmed and compared in lowercase, and empty words are skipped, so "" and
    // "Query,,start" both parse.
    rights = 0;
    for (const std::string& raw : Split(text, ',')) {
        const std::string word = ascii::Lowered(Trimmed(raw));
        if (word == "query")
            rights |= controlRight::Query;
        else if (word == "start")
            rights |= controlRight::Start;
        else if (word == "stop")
            rights |= controlRight::Stop;
        else if (!word.empty())
            return false;
    }
    return true;
}

std::string FormatRights(std::uint32_t rights)
{
    std::string text;
    // The words always come out in this order whatever order was parsed, so 0x6 gives
    // "start,stop".
    for (auto [right, word] : {std::pair{controlRight::Query, "query"}, {controlRight::Start, "start"},
                               {controlRight::Stop, "stop"}}) {
        if (rights & right)
            text += (text.empty() ? "" : ",") + std::string(word);
    }
    return text;
}

AccessList ParseAccessList(const std::string& text)
{
    AccessList list;
    for (const std::string& entry : Split(text, ';')) {
        // The account ends at the first colon; an entry with no colon is skipped.
        const std::size_t colon = entry.find(':');
        if (colon == std::string::npos)
            continue;
        const std::string account = Trimmed(entry.substr(0, colon));
        std::uint32_t rights = 0;
        if (account.empty() || !ParseRights(entry.substr(colon + 1), rights))
            continue;
        list.emplace_back(account, rights);
    }
    return list;
}

std::string FormatAccessList(const AccessList& list)
{
    std::string text;
    for (const auto& [account, rights] : list)
        text += (text.empty() ? "" : ";") + account + ":" + FormatRights(rights);
    return text;
}

bool RightsForServiceAccess(std::uint32_t serviceAccessMask, std::uint32_t& rights)
{
    // Query and Interrogate both need the Query right. Any bit outside these four, such as Delete
    // or serviceAccess::All, gives false. Example: 0x0014 (QueryStatus|Start) gives Query|Start,
    // 0x3.
    constexpr std::uint32_t queryMask = serviceAccess::QueryStatus | serviceAccess::Interrogate;
    constexpr std::uint32_t controlMask = queryMask | serviceAccess::Start | serviceAccess::Stop;
    if ((serviceAccessMask & ~controlMask) != 0)
        return false;
    rights = 0;
    if (serviceAccessMask & queryMask)
        rights |= controlRight::Query;
    if (serviceAccessMask & serviceAccess::Start)
        rights |= controlRight::Start;
    if (serviceAccessMask & serviceAccess::Stop)
        rights |= controlRight::Stop;
    return true;
}

AccessList ReadAccessList(const std::string& serviceName)
{
    Key key;
    std::string text;
    // A missing key or value gives an empty list, which grants nothing to anyone but root.
    if (Key::Open(RootKey::LocalMachine, SecurityKeyPath(serviceName), Access::Read, key) != err::Success ||
        key.QueryString(AccessValue, 8192, text) != err::Success)
        return {};
    return ParseAccessList(text);
}

ErrorCode SetControlAccess(const std::string& serviceName, const std::string& account, std::uint32_t rights)
{
    if (account.empty() || account.find_first_of(":;,") != std::string::npos)
        return err::InvalidParameter;
    AccessList list = ReadAccessList(serviceName);
    // Every entry of the account is removed first, so duplicates left by hand edits collapse into
    // one entry, placed at the end.
    std::erase_if(list, [&](const auto& entry) { return entry.first == account; });
    if (rights != 0)
        list.emplace_back(account, rights & controlRight::All);
    if (list.empty()) {
        // An empty list removes the whole Security subkey; a subkey that is already gone counts as
        // success.
        const ErrorCode code = Key::Root(RootKey::LocalMachine).DeleteTree(SecurityKeyPath(serviceName));
        return code == err::FileNotFound ? err::Success : code;
    }
    Key key;
    if (const ErrorCode code = Key::Create(RootKey::LocalMachine, SecurityKeyPath(serviceName), Access::ReadWrite, key);
        code != err::Success)
        return code;
    return key.SetString(AccessValue, FormatAccessList(list));
}

std::uint32_t ControlRightsOf(const std::string& serviceName, uid_t uid)
{
    // Root gets every right without reading the list.
    if (uid == 0)
        return controlRight::All;
    const std::string account = AccountName(uid);
    if (account.empty())
        return 0;
    std::uint32_t rights = 0;
    // Rights from every entry that names the account are combined.
    for (const auto& [name, granted] : ReadAccessList(serviceName)) {
        if (name == account)
            rights |= granted;
    }
    return rights;
}

} // namespace platform::services
