/*
 * Answers the signed-in session's questions about accounts and forwards changes to the server.
 * Names and Addresses list sub-folders of the session's quarantine root as CRLF-ended lines, after
 * reloading the session's settings. The per-user getters read one stored value each through
 * ReadAccountValue and shape it. The setters build a payload and send it through a ServerLink made
 * for session_ on each call.
 */
#include "domain/accounts/Accounts.h"

#include "domain/base/SingleName.h"
#include "domain/config/AccountValueReader.h"
#include "domain/config/ConfigKeyNames.h"
#include "domain/config/DigestSettings.h"
#include "domain/config/ScannerSettings.h"
#include "domain/config/Scramble.h"
#include "domain/serverlink/ServerLink.h"
#include "files/FileFinder.h"

#include <cstdlib>
#include <vector>

namespace korvane {

namespace {

namespace files = platform::files;

// The name without its last dot and what follows.
std::string TitleOf(const std::string& name) { return name.substr(0, name.find_last_of('.')); }

// The sub-folders of a folder, in listing order.
std::vector<std::string> SubFolders(const std::string& folder)
{
    std::vector<std::string> names;
    files::FileFinder finder;
    files::FindData data;
    // The listing stops at the first code other than Success, so a folder that cannot be listed
    // gives an empty list. `folder` must end in a separator, as Addresses adds one.
    for (auto code = finder.FindFirst(folder + "*.*", data, files::FindDetail::NamesAndKinds);
         code == platform::err::Success; code = finder.FindNext(data)) {
        if (data.isDirectory && data.name != "." && data.name != "..")
            names.push_back(data.name);
    }
    return names;
}

} // namespace

std::optional<std::string> Accounts::Names()
{
    // Signed out gives nullopt; signed in with no account folders gives an empty string.
    if (!session_.SignedIn())
        return std::nullopt;
    // Reloaded first so quarantineRoot is read from the current settings.
    session_.Reload();
    std::string text;
    // TitleOf drops only the last dot and what follows: "a.b.c" becomes "a.b", and "jo" stays
    // "jo".
    for (const std::string& name : SubFolders(session_.settings.quarantineRoot))
        text += TitleOf(name) + "\r\n";
    return text;
}

std::optional<std::string> Accounts::Addresses(const std::string& account)
{
    if (!session_.SignedIn())
        return std::nullopt;
    session_.Reload();
    std::string text;
    // An account that fails IsSingleName gives an empty text, not nullopt.
    if (IsSingleName(account)) {
        for (const std::string& name : SubFolders(session_.settings.quarantineRoot + account + "\\")) {
            // Compared by title, so both "admin" and "admin.x" are left out, while the lines kept
            // carry the full folder name.
            if (TitleOf(name) != "admin")
                text += name + "\r\n";
        }
    }
    return text;
}

std::string Accounts::AlternateServer(const std::string& userId)
{
    return ReadAccountValue(userId, config::AlternateMailServer);
}

std::string Accounts::AlternatePassword(const std::string& userId)
{
    return ScrambleLinePreserving(ReadAccountValue(userId, config::AlternateMailPwd));
}

std::int16_t Accounts::SkipScanning(const std::string& userId)
{
    const std::string text = ReadAccountValue(userId, config::SkipScanning);
    // Read as a decimal number after white space and a sign; kept to its low 16 bits.
    const long number = std::strtol(text.c_str(), nullptr, 10);
    // For example "70000" is 0x11170, kept as 0x1170 = 4464; "-1" becomes 0xFFFF, read back as -1;
    // empty or non-numeric text gives 0.
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<unsigned long>(number) & 0xFFFF));
}

std::int16_t Accounts::DigestChoice(const std::string& userId)
{
    const std::string own = ReadAccountValue(userId, config::DigestChoice);
    // Only exactly "1" or "0" count as the user's own choice; anything else, empty included, falls
    // back to the digest default.
    if (own == "1" || own == "0")
        return own == "1" ? 1 : 0;
    return config::ReadDigestSettings().onByDefault ? 1 : 0;
}

std::string Accounts::SpamScore(const std::string& userId)
{
    // A stored score that does not parse as a threshold gives an empty string.
    const auto own = config::ParseThreshold(ReadAccountValue(userId, config::SpamScore));
    return own ? config::FormatSpamScore(*own) : std::string();
}

void Accounts::Add(const std::string& account) const { ServerLink(session_).SendForSignedInUser(Command::AddAccount, account); }

void Accounts::Delete(const std::string& account) const { ServerLink(session_).SendForSignedInUser(Command::DeleteAccount, account); }

void Accounts::AddAddress(const std::string& account, const std::string& address) const
{
    ServerLink(session_).SendForSignedInUser(Command::AddAddress, AccountAddressPayload(account, address));
}

void Accounts::DeleteAddress(const std::string& account, const std::string& address) const
{
    ServerLink(session_).SendForSignedInUser(Command::DeleteAddress, AccountAddressPayload(account, address));
}

void Accounts::SaveAccountData(const std::string& userId, const std::string& alternateServer,
                               const std::string& alternatePassword, std::int16_t skipScanning) const
{
    // Sent with Send rather than SendForSignedInUser: the frame carries userId itself.
    ServerLink(session_).Send(AccountDataFrame(userId, alternateServer, alternatePassword, skipScanning));
}

void Accounts::SaveDigestChoice(const std::string& userId, std::int16_t digest) const
{
    ServerLink(session_).SendForSignedInUser(Command::SaveDigestChoice, DigestChoicePayload(userId, digest));
}

void Accounts::SaveSpamScore(const std::string& userId, const std::string& score) const
{
    ServerLink(session_).SendForSignedInUser(Command::SaveSpamScore, SpamScorePayload(userId, score));
}

} // namespace korvane
