/*
 * Carries out the quarantine commands below the root that ReadStoreFolders names. Each command
 * checks its names first and reaches folders only through NoFollowFolder from a freshly opened
 * root. After a removal it tells the change sink through the Note functions. It also decides where
 * a list change is written: the global file in the program folder or the account's own file below
 * the root.
 */
#include "stores/QuarantineStore.h"

#include "stores/QuarantineChanges.h"

#include "ascii/Ascii.h"
#include "registry/Registry.h"
#include "domain/config/ConfigKeyNames.h"
#include "domain/base/SingleName.h"
#include "domain/quarantine/QuarantineLayout.h"


namespace kvserver {

namespace {

namespace err = platform::err;
using korvane::IsSingleName;

bool SplitAccountAddress(std::string_view payload, std::string& account, std::string& address)
{
    // Splits at the first backslash: "a\b\c" leaves "b\c" as the address for IsSingleName to
    // judge.
    const std::size_t slash = payload.find('\\');
    if (slash == std::string_view::npos)
        return false;
    account = payload.substr(0, slash);
    address = payload.substr(slash + 1);
    return IsSingleName(account) && IsSingleName(address);
}

// An account folder's name: one name, and "admin" only as it is spelled for the administrator.
bool IsAccountName(std::string_view account)
{
    // Example: "admin" passes, but "ADMIN" is refused, since it names the same folder.
    return IsSingleName(account) && (account == korvane::AdministratorId || !IsAdministratorFolder(account));
}

NoFollowFolder QuarantineRoot() { return NoFollowFolder::OpenBase(ReadStoreFolders().quarantineRoot); }

} // namespace

bool IsAdministratorFolder(std::string_view name)
{
    return platform::ascii::EqualIgnoringCase(name, korvane::AdministratorId);
}

std::optional<PlacedFile> ListFileForChange(const std::string& userId, korvane::ListFile list)
{
    const StoreFolders folders = ReadStoreFolders();
    const std::string path = korvane::ListFileToWrite(folders, userId, list);
    if (path.empty())
        return std::nullopt;
    const std::string name = korvane::ListFileName(list);
    // The path from ListFileToWrite is used only when it matches a place rebuilt here; the global
    // list lies directly in the program folder.
    if (path == korvane::GlobalListFile(folders, list))
        return PlacedFile{folders.programFolder, {}, name};
    // An account's list must be exactly the root, the user id, a backslash and the file name.
    if (!IsAccountName(userId) || path != folders.quarantineRoot + userId + "\\" + name)
        return std::nullopt;
    return PlacedFile{folders.quarantineRoot, {userId}, name};
}

void RemoveListLeftovers()
{
    const StoreFolders folders = ReadStoreFolders();
    RemoveWriterLeftovers(NoFollowFolder::OpenBase(folders.programFolder));
    const NoFollowFolder root = NoFollowFolder::OpenBase(folders.quarantineRoot);
    // When the root cannot be opened, Names is empty and only the program folder is cleaned.
    for (const std::string& account : root.Names())
        RemoveWriterLeftovers(root.Sub(account, false));
}

CommandOutcome DeleteMessage(const std::string& userId, std::string_view messageId)
{
    if (!IsSingleName(userId) || !IsSingleName(messageId))
        return CommandOutcome::Refused("no such message");
    const std::string quarantineRoot = ReadStoreFolders().quarantineRoot;
    const NoFollowFolder root = NoFollowFolder::OpenBase(quarantineRoot);
    int deleted = 0;
    korvane::ForEachMessageFile(quarantineRoot, userId, std::string(messageId), [&](const std::string& path) {
        // Found by name; removed only through folders that are no links.
        std::vector<std::string> names = SplitBelow(std::string_view(path).substr(quarantineRoot.size()));
        // SplitBelow takes the path after the root prefix; a piece that is no single name skips
        // the file.
        if (names.empty())
            return false;
        const std::string file = names.back();
        names.pop_back();
        if (root.Walk(names, false).RemoveFile(file)) {
            ++deleted;
            // The first name is the account and a second one the address folder; a file directly
            // in the account folder gets "" as its folder.
            NoteMessageRemoved({names.front(), names.size() > 1 ? names.back() : std::string(), file});
        }
        return false;
    });
    return deleted > 0 ? CommandOutcome::Ok(std::to_string(deleted) + " deleted")
                       : CommandOutcome::Refused("no such message");
}

CommandOutcome AddAccount(std::string_view account)
{
    if (!IsAccountName(account))
        return CommandOutcome::Refused("not a valid account name");
    // An existing folder is just opened, so adding an account twice succeeds.
    return QuarantineRoot().Sub(account, true).IsOpen() ? CommandOutcome::Ok("account added")
                                                        : CommandOutcome::Refused("cannot create the account folder");
}

CommandOutcome DeleteAccount(std::string_view account)
{
    if (!IsSingleName(account))
        return CommandOutcome::Refused("not a valid account name");
    // Any spelling of admin is refused, so the administrator's folder cannot be removed under
    // another case.
    if (IsAdministratorFolder(account))
        return CommandOutcome::Refused("the administrator's account stays");
    if (!QuarantineRoot().RemoveTree(account))
        return CommandOutcome::Refused("cannot remove the account folder");
    // RemoveTree counts an absent folder as removed, so this runs for one too; the account's key
    // tree goes next, and its result is not checked.
    NoteAccountRemoved(std::string(account));
    using namespace platform::registry;
    Key::Root(RootKey::LocalMachine)
        .DeleteTree(korvane::config::AccountKeyPath(account));
    return CommandOutcome::Ok("account deleted");
}

CommandOutcome AddAddress(std::string_view accountAndAddress)
{
    std::string account, address;
    if (!SplitAccountAddress(accountAndAddress, account, address) || !IsAccountName(account))
        return CommandOutcome::Refused("expected account\\address");
    if (!QuarantineRoot().Walk({account, address}, true).IsOpen())
        return CommandOutcome::Refused("cannot create the address folder");
    return CommandOutcome::Ok("address added");
}

CommandOutcome DeleteAddress(std::string_view accountAndAddress)
{
    std::string account, address;
    if (!SplitAccountAddress(accountAndAddress, account, address))
        return CommandOutcome::Refused("expected account\\address");
    const NoFollowFolder root = QuarantineRoot();
    const NoFollowFolder accountFolder = root.Sub(account, false);
    // Without an account folder, the address counts as removed only when the root opens and holds
    // no entry of that name; a link or file there is refused.
    const bool removed = accountFolder.IsOpen() ? accountFolder.RemoveTree(address) : root.IsOpen() && !root.Has(account);
    if (!removed)
        return CommandOutcome::Refused("cannot remove the address folder");
    NoteFolderRemoved(account, address);
    return CommandOutcome::Ok("address deleted");
}

} // namespace kvserver
