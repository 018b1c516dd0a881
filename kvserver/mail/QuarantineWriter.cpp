#include "mail/QuarantineWriter.h"

#include "log/ServerLog.h"
#include "domain/config/ConfigKey.h"
#include "mail/MessageFile.h"
#include "stores/NoFollowFolder.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/random.h>
#include <unistd.h>

namespace kvserver {

namespace {

constexpr const char* MessageExtension = ".tmp";
constexpr const char* PartExtension = ".part"; // not listed by the walk, which lists "*.tmp"

// Whether any address folder of the account holds a message of this id.
bool IdTaken(const NoFollowFolder& account, const std::string& id)
{
    for (const std::string& name : account.Names()) {
        const NoFollowFolder address = account.Sub(name, false);
        if (address.IsOpen() && address.Has(id + MessageExtension))
            return true;
    }
    return account.Has(id + MessageExtension);
}

} // namespace

std::optional<std::string> QuarantineMessage(const std::string& root, const QuarantinePlace& place, const std::string& sender,
                                             const std::string& recipient, const std::string& wireData)
{
    const NoFollowFolder account = NoFollowFolder::OpenBase(root).Sub(place.account, false);
    const NoFollowFolder folder = account.Sub(place.addressFolder, false);
    if (!folder.IsOpen())
        return std::nullopt;
    const std::string text = MessageFileText(sender, {recipient}, wireData);
    const std::string part = NewMailId() + PartExtension;
    const int fd = ::openat(folder.Descriptor(), part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0660);
    if (fd < 0)
        return std::nullopt;
    // Shared with the web account's group whatever the umask: the pages read and delete it.
    const bool written = ::fchmod(fd, 0660) == 0 && WriteMessageFile(fd, text);
    ::close(fd);
    if (!written) {
        ::unlinkat(folder.Descriptor(), part.c_str(), 0);
        return std::nullopt;
    }
    // One writer at a time picks the id, so that two messages of one account never share it.
    static std::mutex naming;
    std::lock_guard lock(naming);
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string id = NewMailId();
        if (IdTaken(account, id))
            continue;
        const std::string name = id + MessageExtension;
        if (::renameat2(folder.Descriptor(), part.c_str(), folder.Descriptor(), name.c_str(), RENAME_NOREPLACE) == 0) {
            folder.Sync();
            return id;
        }
        if (errno != EEXIST)
            break;
    }
    ::unlinkat(folder.Descriptor(), part.c_str(), 0);
    ServerLog("cannot place a message file in " + place.account + "\\" + place.addressFolder);
    return std::nullopt;
}

void RemoveQuarantineLeftovers()
{
    const std::string root = korvane::config::ReadStoreFolders().quarantineRoot;
    if (root.empty())
        return;
    const NoFollowFolder base = NoFollowFolder::OpenBase(root);
    for (const std::string& accountName : base.Names()) {
        const NoFollowFolder account = base.Sub(accountName, false);
        for (const std::string& folderName : account.Names()) {
            const NoFollowFolder folder = account.Sub(folderName, false);
            for (const std::string& name : folder.Names()) {
                if (name.ends_with(PartExtension) && folder.RemoveFile(name))
                    ServerLog("removed " + accountName + "\\" + folderName + "\\" + name + ", left half-written by a stopped service");
            }
        }
    }
}

} // namespace kvserver
