#include "stores/QuarantineStore.h"

#include "files/FileFinder.h"
#include "files/Folders.h"
#include "files/PathTranslation.h"
#include "registry/Registry.h"
#include "domain/config/ConfigKeyNames.h"
#include "domain/base/SingleName.h"
#include "domain/quarantine/QuarantineLayout.h"

#include <filesystem>

namespace kvserver {

namespace {

namespace err = platform::err;
namespace files = platform::files;
using korvane::IsSingleName;

bool RemoveTree(const std::string& windowsPath)
{
    std::string linuxPath;
    if (files::ToLinuxPath(windowsPath, linuxPath) != err::Success)
        return false;
    std::error_code failure;
    std::filesystem::remove_all(linuxPath, failure);
    return !failure;
}

bool MakeFolders(const std::string& windowsPath)
{
    std::string linuxPath;
    if (files::ToLinuxPath(windowsPath, linuxPath) != err::Success)
        return false;
    std::error_code failure;
    std::filesystem::create_directories(linuxPath, failure);
    return !failure;
}

bool SplitAccountAddress(std::string_view payload, std::string& account, std::string& address)
{
    const std::size_t slash = payload.find('\\');
    if (slash == std::string_view::npos)
        return false;
    account = payload.substr(0, slash);
    address = payload.substr(slash + 1);
    return IsSingleName(account) && IsSingleName(address);
}

} // namespace

std::string EnsureAccountFolder(const std::string& userId)
{
    const StoreFolders folders = ReadStoreFolders();
    if (folders.quarantineRoot.empty() || !IsSingleName(userId))
        return {};
    const std::string folder = folders.quarantineRoot + userId;
    return MakeFolders(folder) ? folder : std::string();
}

std::string ListFileForChange(const std::string& userId, korvane::ListFile list)
{
    const StoreFolders folders = ReadStoreFolders();
    const std::string path = korvane::ListFileToWrite(folders, userId, list);
    if (path.empty() || path == korvane::GlobalListFile(folders, list))
        return path;
    return EnsureAccountFolder(userId).empty() ? std::string() : path;
}

CommandOutcome DeleteMessage(const std::string& userId, std::string_view messageId)
{
    if (!IsSingleName(userId) || !IsSingleName(messageId))
        return CommandOutcome::Refused("no such message");
    int deleted = 0;
    korvane::ForEachMessageFile(ReadStoreFolders().quarantineRoot, userId, std::string(messageId), [&](const std::string& path) {
        deleted += files::DeleteFile(path) == err::Success;
        return false;
    });
    return deleted > 0 ? CommandOutcome::Ok(std::to_string(deleted) + " deleted")
                       : CommandOutcome::Refused("no such message");
}

CommandOutcome AddAccount(std::string_view account)
{
    if (!IsSingleName(account))
        return CommandOutcome::Refused("not a valid account name");
    return EnsureAccountFolder(std::string(account)).empty() ? CommandOutcome::Refused("cannot create the account folder")
                                                             : CommandOutcome::Ok("account added");
}

CommandOutcome DeleteAccount(std::string_view account)
{
    if (!IsSingleName(account))
        return CommandOutcome::Refused("not a valid account name");
    const StoreFolders folders = ReadStoreFolders();
    if (folders.quarantineRoot.empty() || !RemoveTree(folders.quarantineRoot + std::string(account)))
        return CommandOutcome::Refused("cannot remove the account folder");
    using namespace platform::registry;
    Key::Root(RootKey::LocalMachine)
        .DeleteTree(korvane::config::AccountKeyPath(account));
    return CommandOutcome::Ok("account deleted");
}

CommandOutcome AddAddress(std::string_view accountAndAddress)
{
    std::string account, address;
    if (!SplitAccountAddress(accountAndAddress, account, address))
        return CommandOutcome::Refused("expected account\\address");
    const std::string folder = EnsureAccountFolder(account);
    if (folder.empty() || !MakeFolders(folder + "\\" + address))
        return CommandOutcome::Refused("cannot create the address folder");
    return CommandOutcome::Ok("address added");
}

CommandOutcome DeleteAddress(std::string_view accountAndAddress)
{
    std::string account, address;
    if (!SplitAccountAddress(accountAndAddress, account, address))
        return CommandOutcome::Refused("expected account\\address");
    const StoreFolders folders = ReadStoreFolders();
    if (folders.quarantineRoot.empty() || !RemoveTree(folders.quarantineRoot + account + "\\" + address))
        return CommandOutcome::Refused("cannot remove the address folder");
    return CommandOutcome::Ok("address deleted");
}

} // namespace kvserver
