/*
 * Reads one text value of an account's configuration subkey, refusing the account id unless it is
 * a single name, so that it cannot reach another key's path.
 */
#include "domain/config/AccountValueReader.h"

#include "domain/config/ConfigKey.h"
#include "domain/base/SingleName.h"
#include "registry/Registry.h"

namespace korvane {

std::string ReadAccountValue(std::string_view accountId, std::string_view valueName)
{
    using namespace platform::registry;
    if (!IsSingleName(accountId))
        return {};
    Key account;
    if (Key::Open(RootKey::LocalMachine, config::AccountKeyPath(accountId), Access::Read, account) != platform::err::Success)
        return {};
    // The reader's buffer has 512 bytes but offers 511 to the query.
    std::string value;
    // A failed read leaves `value` empty, which is what the caller gets.
    config::ReadText(account, valueName, value, config::AccountValueOfferedBytes);
    return value;
}

} // namespace korvane
