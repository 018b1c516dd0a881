/*
 * Stores or clears one account's own spam threshold, kept below the account's subkey of Accounts.
 * The payload is split into an account name and a score text. These are checked in order: payload
 * shape, name, who asks, then the score. Only after all checks pass is the key opened, so a
 * refused request never creates the account's subkey.
 */
#include "scanner/AccountThreshold.h"

#include "domain/base/SingleName.h"
#include "domain/config/ConfigKey.h"
#include "domain/config/ConfigKeyNames.h"
#include "domain/config/ScannerSettings.h"
#include "domain/protocol/CommandFrame.h"
#include "domain/quarantine/QuarantineLayout.h"
#include "registry/Registry.h"

namespace kvserver {

CommandOutcome SaveSpamScore(const std::string& userId, std::string_view payload)
{
    namespace config = korvane::config;
    using namespace platform::registry;
    std::string account, text;
    if (!korvane::DecodeSpamScorePayload(payload, account, text))
        return CommandOutcome::Refused("malformed spam threshold");
    if (!korvane::IsSingleName(account))
        return CommandOutcome::Refused("not a valid account name");
    // A user may change only their own threshold; IsAdministrator decides who may change any
    // account's.
    if (userId != account && !korvane::IsAdministrator(userId))
        return CommandOutcome::Refused("only the account itself or the administrator changes its spam threshold");
    const std::optional<config::SpamScoreValue> score = config::ParseThreshold(text);
    // An empty text is let through. When it yields no score, the stored value is deleted below and
    // the account falls back to the default.
    if (!text.empty() && !score)
        return CommandOutcome::Refused("a spam threshold is a score from 1.0 to 50.0 with at most one decimal");
    Key key;
    if (Key::Create(RootKey::LocalMachine, config::KeyPathOf(std::string(config::Accounts) + "\\" + account),
                    Access::ReadWrite, key) != platform::err::Success)
        return CommandOutcome::Refused("cannot store the spam threshold");
    if (!score) {
        const platform::ErrorCode code = key.DeleteValue(config::SpamScore);
        // FileNotFound means no own threshold was stored, which is already the wanted state, so
        // clearing twice still succeeds.
        if (code != platform::err::Success && code != platform::err::FileNotFound)
            return CommandOutcome::Refused("cannot store the spam threshold");
        return CommandOutcome::Ok("spam threshold: the default");
    }
    // The reply echoes the text FormatSpamScore produced and stored, not the text the payload
    // carried.
    const std::string stored = config::FormatSpamScore(*score);
    if (key.SetString(config::SpamScore, stored) != platform::err::Success)
        return CommandOutcome::Refused("cannot store the spam threshold");
    return CommandOutcome::Ok("spam threshold " + stored);
}

} // namespace kvserver
