/*
 * Decides whether a connection may send commands. A peer whose address belongs to this machine is
 * judged by the uid that owns its socket, as LocalPeerUid reports, against a list of accounts. Any
 * other address must be listed exactly. It also finds the web account's uid, from the registry or
 * a default name.
 */
#include "CallerTrust.h"

#include "net/SocketOwner.h"
#include "registry/Registry.h"
#include "webwire/WebSites.h"

#include <algorithm>
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <pwd.h>
#include <vector>

namespace kvserver {

namespace {

bool IsLoopback(const in_addr& address) { return (ntohl(address.s_addr) >> 24) == 127; }

constexpr const char* DefaultWebAccount = "korvane-web";

} // namespace

// Besides loopback, the address must equal an IPv4 address on some interface. When getifaddrs
// fails, the address counts as remote, so it must then be in otherHosts.
bool IsOwnAddress(const in_addr& address)
{
    if (IsLoopback(address))
        return true;
    ifaddrs* interfaces = nullptr;
    if (::getifaddrs(&interfaces) != 0)
        return false;
    bool own = false;
    for (ifaddrs* it = interfaces; it && !own; it = it->ifa_next) {
        if (it->ifa_addr && it->ifa_addr->sa_family == AF_INET)
            own = reinterpret_cast<sockaddr_in*>(it->ifa_addr)->sin_addr.s_addr == address.s_addr;
    }
    ::freeifaddrs(interfaces);
    return own;
}

std::optional<uid_t> CallerUid(int descriptor, const in_addr& peer)
{
    if (!IsOwnAddress(peer))
        return std::nullopt;
    return platform::net::LocalPeerUid(descriptor);
}

bool CallerTrust::Allows(int descriptor, const in_addr& peer) const
{
    if (IsOwnAddress(peer)) {
        // A local caller is who owns its socket; an address of this machine says nothing.
        const std::optional<uid_t> uid = platform::net::LocalPeerUid(descriptor);
        // When the kernel cannot name the owner, the local caller is refused.
        return uid && std::find(accounts.begin(), accounts.end(), *uid) != accounts.end();
    }
    // Both sides are in network order, so they compare without conversion.
    return std::any_of(otherHosts.begin(), otherHosts.end(),
                       [&](const in_addr& allowed) { return allowed.s_addr == peer.s_addr; });
}

// The name is the WebAccount value, or the default when the key or value is missing or empty.
// getpwnam_r fails with ERANGE if 16 KiB is not enough, and then nothing is returned.
std::optional<uid_t> WebAccountUid()
{
    using namespace platform::registry;
    std::string name;
    Key key;
    if (Key::Open(RootKey::LocalMachine, webserver::WebServerKey, Access::Read, key) == platform::err::Success)
        key.QueryString("WebAccount", 256, name);
    if (name.empty())
        name = DefaultWebAccount;
    passwd entry{}, *found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::nullopt;
    return found->pw_uid;
}

} // namespace kvserver
