/*
 * Stores one account's digest choice. The payload is decoded into an account and a value, and then
 * the value, the account name and the caller's right are checked in that order. The value is
 * written as the string "0" or "1" below Accounts\<account> of the configuration key.
 */
#include "digest/DigestChoice.h"

#include "domain/base/SingleName.h"
#include "domain/config/ConfigKey.h"
#include "domain/config/ConfigKeyNames.h"
#include "domain/config/DigestSettings.h"
#include "domain/protocol/CommandFrame.h"
#include "domain/quarantine/QuarantineLayout.h"
#include "registry/Registry.h"

namespace kvserver {

CommandOutcome SaveDigestChoice(const std::string& userId, std::string_view payload)
{
    namespace config = korvane::config;
    using namespace platform::registry;
    std::string account;
    std::int16_t digest = 0;
    if (!korvane::DecodeDigestChoicePayload(payload, account, digest))
        return CommandOutcome::Refused("malformed digest choice");
    // Only 0 and 1 pass; any other decoded number is refused rather than stored.
    if (digest != 0 && digest != 1)
        return CommandOutcome::Refused("the digest choice takes 1 (on) or 0 (off)");
    if (!korvane::IsSingleName(account))
        return CommandOutcome::Refused("not a valid account name");
    // A caller may change only its own account's choice, unless the caller is the administrator.
    if (userId != account && !korvane::IsAdministrator(userId))
        return CommandOutcome::Refused("only the account itself or the administrator changes its digest");
    Key key;
    // Create opens the account's subkey, or makes it when missing. A failure to open and a failure
    // to write give the same refusal.
    if (Key::Create(RootKey::LocalMachine, config::KeyPathOf(std::string(config::Accounts) + "\\" + account),
                    Access::ReadWrite, key) != platform::err::Success ||
        key.SetString(config::DigestChoice, std::to_string(digest)) != platform::err::Success)
        return CommandOutcome::Refused("cannot store the digest choice");
    return CommandOutcome::Ok(digest ? "digest on" : "digest off");
}

} // namespace kvserver
