#include "digest/DigestQuarantine.h"

#include "stores/QuarantineStore.h"
#include "domain/config/DigestSettings.h"
#include "domain/quarantine/HeaderLine.h"
#include "domain/quarantine/QuarantineLayout.h"
#include "domain/verdict/MessageText.h"
#include "domain/base/WhiteSpace.h"
#include "system/System.h"

#include <algorithm>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace kvserver {

namespace {

constexpr std::size_t HeadBytes = 16 * 1024;

std::int64_t Nanoseconds(const timespec& time) { return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec; }

// An "admin" folder (its name without the last dot and what follows) is no address.
bool IsAdministratorTitle(const std::string& name) { return name.substr(0, name.find_last_of('.')) == korvane::AdministratorId; }

struct HeldFile {
    std::string id;
    std::string name;
    std::size_t folder = 0; // index into the open address folders
    struct stat info{};
};

// The head of the regular file that was listed, opened by name in its folder without following a
// link; nullopt when it is gone or is something else now.
std::optional<std::string> ReadHead(int folder, const HeldFile& file)
{
    const platform::system::Descriptor descriptor(::openat(folder, file.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!descriptor.IsOpen())
        return std::nullopt;
    struct stat info{};
    if (::fstat(descriptor.Get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_ino != file.info.st_ino ||
        info.st_dev != file.info.st_dev)
        return std::nullopt;
    std::string head(HeadBytes, '\0');
    std::size_t got = 0;
    while (got < head.size()) {
        const ssize_t read = ::read(descriptor.Get(), head.data() + got, head.size() - got);
        if (read <= 0)
            break;
        got += static_cast<std::size_t>(read);
    }
    head.resize(got);
    return head;
}

} // namespace

std::vector<std::string> DigestAccounts(const NoFollowFolder& root)
{
    std::vector<std::string> accounts;
    for (const std::string& name : root.Names())
        if (!IsAdministratorFolder(name) && root.Sub(name, false).IsOpen())
            accounts.push_back(name);
    std::sort(accounts.begin(), accounts.end());
    return accounts;
}

AccountQuarantine ReadAccountQuarantine(const NoFollowFolder& account, std::int64_t after, std::int64_t upTo,
                                        std::size_t lines, const DigestCandidates* candidates)
{
    AccountQuarantine found;
    std::vector<NoFollowFolder> folders;
    std::map<std::string, HeldFile> byId; // one line per message id: its newest file
    std::vector<std::string> names = account.Names();
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        NoFollowFolder addressFolder = account.Sub(name, false);
        if (!addressFolder.IsOpen() || IsAdministratorTitle(name))
            continue;
        if (korvane::config::IsDigestSender(name))
            found.addresses.push_back(name);
        static const std::vector<std::string> none;
        const auto listed = candidates ? candidates->find(name) : DigestCandidates::const_iterator();
        const std::vector<std::string>& files =
            !candidates ? addressFolder.Names() : listed == candidates->end() ? none : listed->second;
        for (const std::string& file : files) {
            if (!file.ends_with(korvane::MessageExtension) || file.size() == korvane::MessageExtension.size())
                continue;
            HeldFile held{korvane::MessageIdOf(file), file, folders.size(), {}};
            if (::fstatat(addressFolder.Descriptor(), file.c_str(), &held.info, AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISREG(held.info.st_mode))
                continue;
            // The change time, which the rename into the folder sets: a file written before a run
            // but renamed in after its listing is still new to the next run.
            const std::int64_t arrived = Nanoseconds(held.info.st_ctim);
            if (arrived <= after || arrived > upTo)
                continue;
            auto [place, added] = byId.try_emplace(held.id, held);
            if (!added && place->second.info.st_mtim.tv_sec < held.info.st_mtim.tv_sec)
                place->second = held;
        }
        folders.push_back(std::move(addressFolder));
    }
    std::vector<HeldFile> newest;
    for (auto& [id, held] : byId)
        newest.push_back(std::move(held));
    found.held = newest.size();
    std::sort(newest.begin(), newest.end(), [](const HeldFile& a, const HeldFile& b) {
        return Nanoseconds(a.info.st_mtim) > Nanoseconds(b.info.st_mtim);
    });
    // Only the heads of the messages that are listed are read.
    for (const HeldFile& held : newest) {
        if (found.entries.size() >= lines)
            break;
        const std::optional<std::string> head = ReadHead(folders[held.folder].Descriptor(), held);
        if (!head) {
            --found.held;
            continue;
        }
        const korvane::MessageHead scanned = korvane::ScanMessageHead(*head);
        found.entries.push_back({held.id, scanned.sender, korvane::TrimWhiteSpace(korvane::DecodeEncodedWords(scanned.subject)),
                                 static_cast<std::uint64_t>(held.info.st_size), static_cast<std::int64_t>(held.info.st_mtim.tv_sec)});
    }
    return found;
}

} // namespace kvserver
