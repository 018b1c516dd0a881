#include "stores/QuarantineStore.h"

#include "files/FileFinder.h"
#include "files/Folders.h"
#include "files/PathTranslation.h"
#include "registry/Registry.h"
#include "shared/ConfigKeyNames.h"
#include "shared/SingleName.h"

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

StoreFolders ReadStoreFolders()
{
    using namespace platform::registry;
    StoreFolders folders;
    Key key;
    if (Key::Open(RootKey::LocalMachine, korvane::config::KeyPath, Access::Read, key) == err::Success) {
        key.QueryString(korvane::config::MailPath, korvane::config::KeyTextBufferBytes, folders.quarantineRoot);
        key.QueryString(korvane::config::ProgramPath, korvane::config::KeyTextBufferBytes, folders.programFolder);
    }
    return folders;
}

std::string EnsureAccountFolder(const std::string& userId)
{
    const StoreFolders folders = ReadStoreFolders();
    if (folders.quarantineRoot.empty() || !IsSingleName(userId))
        return {};
    const std::string folder = folders.quarantineRoot + userId;
    return MakeFolders(folder) ? folder : std::string();
}

CommandOutcome DeleteMessage(const std::string& userId, std::string_view messageId)
{
    if (!IsSingleName(userId) || !IsSingleName(messageId))
        return CommandOutcome::Refused("no such message");
    const StoreFolders folders = ReadStoreFolders();
    const std::string accountFolder = folders.quarantineRoot + userId;
    const std::string fileName = std::string(messageId) + ".tmp";
    int deleted = 0;
    if (userId == "admin") {
        deleted += files::DeleteFile(accountFolder + "\\" + fileName) == err::Success;
    } else {
        files::FileFinder finder;
        files::FindData data;
        for (auto code = finder.FindFirst(accountFolder + "\\*.*", data, files::FindDetail::NamesAndKinds);
             code == err::Success; code = finder.FindNext(data)) {
            if (data.isDirectory && data.name != "." && data.name != "..")
                deleted += files::DeleteFile(accountFolder + "\\" + data.name + "\\" + fileName) == err::Success;
        }
    }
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
        .DeleteTree(std::string(korvane::config::KeyPath) + "\\" + korvane::config::Accounts + "\\" + std::string(account));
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
