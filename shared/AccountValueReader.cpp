/*
 * Reads one value from an account's key under the configuration's Accounts key. It returns empty
 * when the id is no single name, the key will not open or the query fails.
 */
#include "shared/AccountValueReader.h"

#include "shared/ConfigKeyNames.h"
#include "shared/SingleName.h"
#include "registry/Registry.h"

namespace korvane {

std::string ReadAccountValue(std::string_view accountId, std::string_view valueName)
{
    using namespace platform::registry;
    if (!IsSingleName(accountId))
        return {};
    std::string path = std::string(config::KeyPath) + "\\" + config::Accounts + "\\";
    path += accountId;
    Key account;
    if (Key::Open(RootKey::LocalMachine, path, Access::Read, account) != platform::err::Success)
        return {};
    // The reader's buffer has 512 bytes but offers 511 to the query.
    char buffer[config::AccountValueBufferBytes] = {};
    std::uint32_t size = config::AccountValueOfferedBytes;
    if (account.QueryValue(valueName, nullptr, buffer, &size) != platform::err::Success)
        return {};
    const std::string_view stored(buffer, size);
    // The stored bytes end at the first zero byte, so a terminated string comes back without its
    // terminator.
    return std::string(stored.substr(0, stored.find('\0')));
}

} // namespace korvane
