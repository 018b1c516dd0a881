/*
 * Serves the administration pages' reads and changes of the filtering service's settings. Reads
 * reload the session's settings and return one of their fields. Changes become command frames that
 * ServerLink sends without learning the outcome. NetUpdate sends its command and then reads the
 * text the service left under NetUpdateError.
 */
#include "domain/servicecontrol/ServerSettings.h"

#include "domain/config/ConfigKeyNames.h"
#include "domain/log/DebugLog.h"
#include "domain/protocol/CommandFrame.h"
#include "domain/quarantine/QuarantineLayout.h"
#include "domain/serverlink/ServerLink.h"
#include "registry/Registry.h"

#include <algorithm>

namespace korvane {

namespace {

constexpr std::size_t LongestAdminPassword = 255;

// NetUpdateError as the service left it; a longer outcome is given as its first 1023 characters
// rather than lost.
std::string NetUpdateOutcome()
{
    using namespace platform::registry;
    Key key;
    if (Key::Open(RootKey::LocalMachine, config::KeyPath, Access::QueryValue, key) != platform::err::Success)
        return {};
    std::uint32_t size = 0;
    // A first query with no buffer only learns the value's size in bytes.
    if (key.QueryValue(config::NetUpdateError, nullptr, nullptr, &size) != platform::err::Success)
        return {};
    std::string buffer(size, '\0');
    if (key.QueryValue(config::NetUpdateError, nullptr, buffer.data(), &size) != platform::err::Success)
        return {};
    // The value stops at its first NUL or after NetUpdateErrorBufferBytes - 1 characters,
    // whichever is sooner. For example, "ok\0" with size 3 gives "ok", and when no NUL is found,
    // find's npos leaves the length limit to decide.
    return buffer.substr(0, std::min<std::size_t>(buffer.find('\0'), config::NetUpdateErrorBufferBytes - 1));
}

} // namespace

std::string ServerSettings::Value(const std::string& name)
{
    // Each read reloads, so the pages see what the service stored after earlier sends.
    session_.Reload();
    const Settings& settings = session_.settings;
    if (name == "MailServerName")
        return settings.mailServerHost;
    if (name == "Waiting")
        return std::to_string(settings.waitingCount);
    if (name == "Processing")
        return std::to_string(settings.processingCount);
    if (name == "MailUserId")
        return settings.mailUserName;
    if (name == "MailPassword")
        return settings.mailPassword;
    if (name == "SpamFolder")
        return settings.quarantineRoot;
    std::string value;
    // Each domain is followed by "\n", so {"a.com", "b.org"} gives "a.com\nb.org\n", and no
    // domains gives an empty string.
    if (name == "Domains") {
        for (const std::string& domain : settings.domains)
            value += domain + "\n";
    }
    return value;
}

void ServerSettings::Save(const std::string& name, const std::string& value) const
{
    ServerLink(session_).Send(SettingFrame(name, value));
}

void ServerSettings::AddDomain(const std::string& domain) const { ServerLink(session_).Send(BuildFrame(Command::AddDomain, domain)); }

void ServerSettings::DeleteDomain(const std::string& domain) const
{
    ServerLink(session_).Send(BuildFrame(Command::DeleteDomain, domain));
}

void ServerSettings::SaveAdminPassword(const std::string& password) const
{
    if (!IsAdministrator(session_.userId))
        return;
    // A 256-byte password is logged and dropped rather than cut to 255.
    if (password.size() > LongestAdminPassword) {
        DebugLog("new administrator password longer than " + std::to_string(LongestAdminPassword) + " bytes - not sent");
        return;
    }
    ServerLink(session_).Send(AdminPasswordFrame(password));
}

std::string ServerSettings::NetUpdate() const
{
    ServerLink(session_).Send(BuildFrame(Command::NetUpdate, ""));
    // The outcome is read right after the conversation ends, from whatever the key then holds.
    return NetUpdateOutcome();
}

} // namespace korvane
