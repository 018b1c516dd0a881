#include "mail/AccountLookup.h"

#include "ascii/Ascii.h"
#include "stores/NoFollowFolder.h"

#include <algorithm>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <vector>

namespace kvserver {

namespace {

// A folder as the kernel knows it. The change time moves whenever an entry inside is added,
// removed or renamed (and on any change of the folder itself), and unlike the modification time
// nobody can set it back.
struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    timespec changed{};

    bool operator==(const Identity& other) const
    {
        return device == other.device && inode == other.inode && changed.tv_sec == other.changed.tv_sec &&
               changed.tv_nsec == other.changed.tv_nsec;
    }
};

Identity IdentityOf(const struct stat& status) { return {status.st_dev, status.st_ino, status.st_ctim}; }

// Folder times come from a clock that ticks coarsely: a second change within the tick of the
// first leaves the time as it was. An index that saw a folder change this recently is not used
// again, so that such a change cannot go unseen.
constexpr time_t UnsettledSeconds = 1;

struct AccountIndex {
    std::string root;
    Identity base;
    std::vector<std::pair<std::string, Identity>> accounts; // every account folder, in walk order
    std::map<std::string, QuarantinePlace> places;          // by the address without case; the first found wins
    bool settled = false;                                   // whether it may be used again

    // Whether the quarantine is still as this index saw it: the same base folder, and every
    // account folder the same and unchanged (a new or removed account changes the base).
    bool Holds(const NoFollowFolder& baseFolder) const
    {
        struct stat status {};
        if (!settled || ::fstat(baseFolder.Descriptor(), &status) != 0 || !(IdentityOf(status) == base))
            return false;
        return std::all_of(accounts.begin(), accounts.end(), [&](const auto& account) {
            return ::fstatat(baseFolder.Descriptor(), account.first.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                   S_ISDIR(status.st_mode) && IdentityOf(status) == account.second;
        });
    }
};

bool Unsettled(const Identity& identity, const timespec& walkBegan)
{
    return identity.changed.tv_sec >= walkBegan.tv_sec - UnsettledSeconds;
}

std::shared_ptr<const AccountIndex> Walk(const std::string& root, const NoFollowFolder& baseFolder)
{
    auto index = std::make_shared<AccountIndex>();
    index->root = root;
    timespec began{};
    ::clock_gettime(CLOCK_REALTIME, &began);
    struct stat status {};
    bool settled = ::fstat(baseFolder.Descriptor(), &status) == 0;
    index->base = IdentityOf(status);
    settled = settled && !Unsettled(index->base, began);
    for (const std::string& accountName : baseFolder.Names()) {
        const NoFollowFolder account = baseFolder.Sub(accountName, false);
        if (!account.IsOpen())
            continue;
        if (::fstat(account.Descriptor(), &status) != 0) {
            settled = false;
            continue;
        }
        const Identity identity = IdentityOf(status);
        settled = settled && !Unsettled(identity, began);
        index->accounts.emplace_back(accountName, identity);
        for (const std::string& folder : account.Names()) {
            // An address folder is a folder, never a link to one.
            if (::fstatat(account.Descriptor(), folder.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode))
                index->places.emplace(platform::ascii::Lowered(folder), QuarantinePlace{accountName, folder});
        }
    }
    index->settled = settled;
    return index;
}

} // namespace

std::optional<QuarantinePlace> FindAccountOf(const std::string& root, const std::string& address)
{
    if (root.empty())
        return std::nullopt;
    const NoFollowFolder baseFolder = NoFollowFolder::OpenBase(root);
    if (!baseFolder.IsOpen())
        return std::nullopt;
    static std::mutex guard;
    static std::shared_ptr<const AccountIndex> kept;
    std::shared_ptr<const AccountIndex> index;
    {
        std::lock_guard lock(guard);
        index = kept;
    }
    // Checked and walked outside the lock: other recipients are not held up meanwhile.
    if (!index || index->root != root || !index->Holds(baseFolder)) {
        index = Walk(root, baseFolder);
        std::lock_guard lock(guard);
        kept = index;
    }
    const auto found = index->places.find(platform::ascii::Lowered(address));
    if (found == index->places.end())
        return std::nullopt;
    return found->second;
}

} // namespace kvserver
