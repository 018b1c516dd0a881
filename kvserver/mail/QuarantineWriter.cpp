#include "mail/QuarantineWriter.h"

#include "stores/QuarantineChanges.h"
#include "log/ServerLog.h"
#include "domain/config/ConfigKey.h"
#include "domain/quarantine/QuarantineLayout.h"
#include "mail/MessageFile.h"
#include "stores/NoFollowFolder.h"
#include "system/System.h"

#include <cerrno>
#include <mutex>

namespace kvserver {

namespace {

constexpr const char* PartExtension = ".part"; // not listed by the walk, which lists only message files

std::string MessageFileName(const std::string& id) { return id + std::string(korvane::MessageExtension); }

// Whether any address folder of the account holds a message of this id.
bool IdTaken(const NoFollowFolder& account, const std::string& id)
{
    for (const std::string& name : account.Names()) {
        const NoFollowFolder address = account.Sub(name, false);
        if (address.IsOpen() && address.Has(MessageFileName(id)))
            return true;
    }
    return account.Has(MessageFileName(id));
}

} // namespace

std::optional<std::string> QuarantineMessage(const std::string& root, const QuarantinePlace& place, const std::string& sender,
                                             const std::string& recipient, const std::string& wireData,
                                             std::optional<double> score)
{
    const NoFollowFolder account = NoFollowFolder::OpenBase(root).Sub(place.account, false);
    const NoFollowFolder folder = account.Sub(place.addressFolder, false);
    if (!folder.IsOpen())
        return std::nullopt;
    // Shared with the web account's group whatever the umask: the pages read and delete it.
    platform::system::NewFile part(folder.Descriptor(), NewMailId() + PartExtension, 0660, platform::system::Umask::Ignored);
    // Flushed before the naming lock, so that writers do not wait for each other's disk.
    if (!part.Write(MessageFileText(sender, {recipient}, wireData)).Ok() || !part.Flush().Ok())
        return std::nullopt;
    // One writer at a time picks the id, so that two messages of one account never share it.
    static std::mutex naming;
    std::lock_guard lock(naming);
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string id = NewMailId();
        if (IdTaken(account, id))
            continue;
        const platform::system::Status placed = part.Place(MessageFileName(id), platform::system::Placing::KeepExisting);
        // Placed even when the folder's flush failed, as ever: the message is there for the pages.
        if (part.IsPlaced()) {
            NoteMessageAdded({place.account, place.addressFolder, MessageFileName(id)}, folder.Descriptor(), score);
            return id;
        }
        if (placed.Error() != EEXIST)
            break;
    }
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
