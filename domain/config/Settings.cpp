/*
 * Fills a Settings from the configuration key and two subkeys. It reads the text values and two
 * four-byte numbers from the key itself, the waiting and processing counters from Threads, and the
 * value names of Domains. ReloadSettings sets the debug switch once DebugMode is read, then reads
 * the counters and the domains. It stops before any of this when the key had to be created.
 */
#include "domain/config/Settings.h"

#include "domain/config/ConfigKey.h"
#include "domain/config/Scramble.h"
#include "domain/log/DebugLog.h"
#include "registry/Registry.h"

namespace korvane {

namespace {

using platform::err::Success;
using platform::registry::Access;
using platform::registry::Disposition;
using platform::registry::Key;
using platform::registry::RootKey;

using config::KeyPathOf;
using config::ReadText;

// Accepts any value type holding exactly four bytes. A shorter, longer or missing value leaves the
// member as it was, so a counter keeps -1 or its earlier value.
template <class Integer>
void ReadFourBytes(const Key& key, const char* name, Integer& member)
{
    unsigned char bytes[4] = {};
    std::uint32_t size = sizeof bytes;
    if (key.QueryValue(name, nullptr, bytes, &size) != Success || size != sizeof bytes)
        return;
    member = static_cast<Integer>(platform::registry::DwordFromBytes(bytes));
}

void ReadCounters(Settings& settings)
{
    Key threads;
    // A missing Threads key is created empty here, and the counters then keep what they held.
    if (Key::Create(RootKey::LocalMachine, KeyPathOf(config::Threads), Access::Read, threads) != Success)
        return;
    ReadFourBytes(threads, config::Waiting, settings.waitingCount);
    ReadFourBytes(threads, config::Processing, settings.processingCount);
}

void ReadDomains(Settings& settings)
{
    const std::string path = KeyPathOf(config::Domains);
    Key domains;
    Key::Create(RootKey::LocalMachine, path, Access::Read, domains);
    // Cleared before the open, so a Domains key that cannot be opened leaves an empty list rather
    // than the previous one.
    settings.domains.clear();
    if (Key::Open(RootKey::LocalMachine, path, Access::Read, domains) != Success)
        return;
    // The first index that gives no name ends the list: the end, or a name of 256 or more.
    std::string name;
    for (std::uint32_t index = 0; domains.EnumValue(index, config::KeyTextBufferBytes, name) == Success; ++index)
        settings.domains.push_back(name + ":");
}

} // namespace

void ReloadSettings(Settings& settings)
{
    Key key;
    Disposition disposition = Disposition::OpenedExisting;
    if (Key::Create(RootKey::LocalMachine, config::KeyPath, Access::Read, key, &disposition) != Success)
        return;
    if (disposition == Disposition::CreatedNew)
        return;
    ReadText(key, config::MailPath, settings.quarantineRoot);
    ReadText(key, config::MailServerName, settings.mailServerHost);
    ReadText(key, config::UserName, settings.mailUserName);
    // ScrambleWhole undoes itself, so applying it to the stored text gives the plain password.
    // AdminPwd below stays scrambled.
    if (std::string stored; ReadText(key, config::Password, stored))
        settings.mailPassword = ScrambleWhole(stored);
    ReadText(key, config::ProgramPath, settings.programFolder);
    ReadText(key, config::KorvaneServer, settings.filteringServiceHost);
    ReadText(key, config::AdminPwd, settings.adminPasswordStored);
    ReadFourBytes(key, config::DebugMode, settings.debugMode);
    ReadFourBytes(key, config::HeaderCacheKB, settings.headerCacheKB);
    // Called after DebugMode is read, so the switch follows this value, or the earlier one when
    // DebugMode could not be read.
    SetDebugSwitch(settings.debugMode);
    ReadCounters(settings);
    ReadDomains(settings);
}

} // namespace korvane
