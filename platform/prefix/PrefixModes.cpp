#include "prefix/PrefixModes.h"

#include "prefix/Prefix.h"
#include "errors/LastError.h"

#include <cerrno>
#include <chrono>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform::prefix {

namespace {

constexpr int ReportedPathsAtMost = 10;

std::string GroupName()
{
    const char* configured = std::getenv("KORVANE_GROUP");
    return configured && *configured ? configured : "korvane";
}

std::string ModeText(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

void CollectOpen(const std::filesystem::path& path, int depth, std::vector<std::string>& found)
{
    struct stat info {};
    if (found.size() >= ReportedPathsAtMost || ::lstat(path.c_str(), &info) != 0 || S_ISLNK(info.st_mode))
        return;
    if ((info.st_mode & S_IRWXO) != 0)
        found.push_back(path.string() + " (" + ModeText(info.st_mode) + ")");
    if (!S_ISDIR(info.st_mode) || depth == 0)
        return;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(path, ignored))
        CollectOpen(entry.path(), depth - 1, found);
}

} // namespace

std::optional<gid_t> SharedGroup()
{
    // A lookup costs from tens of microseconds (found in /etc/group) to more than half a
    // millisecond (missing, after every NSS source said no), and imports make folders by the
    // hundred thousand; the answer is kept a few seconds, so a group made meanwhile still counts.
    constexpr auto Kept = std::chrono::seconds(5);
    struct Answer {
        std::string name;
        std::optional<gid_t> gid;
        std::chrono::steady_clock::time_point asked;
    };
    static std::mutex guard;
    static std::optional<Answer> last;
    const std::string name = GroupName();
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(guard);
    if (last && last->name == name && now - last->asked < Kept)
        return last->gid;
    group entry{};
    group* found = nullptr;
    std::vector<char> buffer(16384);
    std::optional<gid_t> gid;
    if (::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        gid = found->gr_gid;
    last = Answer{name, gid, now};
    return gid;
}

void ApplySharedMode(int fd, mode_t mode)
{
    // A caller outside the group cannot give the file to it; the file then keeps the caller's
    // group, and still nothing for others.
    if (const auto gid = SharedGroup()) {
        if (::fchown(fd, static_cast<uid_t>(-1), *gid) != 0) {
        }
    }
    // After the chown, which may clear the setgid bit.
    ::fchmod(fd, mode);
}

void ApplySharedMode(const std::filesystem::path& path, mode_t mode)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return;
    ApplySharedMode(fd, mode);
    ::close(fd);
}

ErrorCode SetOwnerAndMode(int fd, uid_t owner, gid_t group, mode_t mode)
{
    if ((owner != static_cast<uid_t>(-1) || group != static_cast<gid_t>(-1)) && ::fchown(fd, owner, group) != 0)
        return ErrorFromErrno(errno);
    if (::fchmod(fd, mode) != 0)
        return ErrorFromErrno(errno);
    return err::Success;
}

ErrorCode CreateSharedFolderIn(const std::string& parent, SharedParent& known, const std::string& name, mode_t mode,
                               SharedParent& child)
{
    // Under a parent that hands down the shared group (setgid), a folder made with the group's
    // rights is born as it should be unless the umask (or a default ACL) took some away: one look
    // at the first one saves the chown and the chmod, and tells the same of its siblings and of
    // what is made in them, which share the umask and the ACL. Anywhere else a folder is born
    // private and given the group after.
    child = SharedParent{};
    const std::optional<gid_t> gid = SharedGroup();
    if (!known.looked) {
        struct stat info {};
        known.inherits = ::stat(parent.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && (info.st_mode & S_ISGID) != 0 &&
                         (!gid || info.st_gid == *gid);
        known.bornRight = false;
        known.looked = true;
    }
    const std::string folder = parent == "/" ? "/" + name : parent + "/" + name;
    if (::mkdir(folder.c_str(), known.inherits ? (mode & 0777) : 0700) != 0) {
        if (errno == EEXIST)
            return err::AlreadyExists;
        known.looked = false; // the parent may have gone or changed: look again next time
        return ErrorFromErrno(errno);
    }
    if (known.inherits && !known.bornRight) {
        struct stat made {};
        known.bornRight = ::lstat(folder.c_str(), &made) == 0 && (made.st_mode & 07777) == mode &&
                          (!gid || made.st_gid == *gid);
    }
    if (known.inherits && known.bornRight) {
        child = SharedParent{true, true, true};
        return err::Success;
    }
    ApplySharedMode(folder, mode);
    return err::Success;
}

ErrorCode CreateSharedFolder(const std::filesystem::path& folder, mode_t mode)
{
    const std::filesystem::path named = folder.has_filename() ? folder : folder.parent_path(); // "a/b/" is "a/b"
    const std::filesystem::path parent = named.has_parent_path() ? named.parent_path() : ".";
    SharedParent known, child;
    return CreateSharedFolderIn(parent.string(), known, named.filename().string(), mode, child);
}

std::string PrefixExposureReport()
{
    std::vector<std::string> found;
    CollectOpen(PrefixFolder(), 2, found);
    if (found.empty())
        return {};
    std::string report = "the prefix is open to other accounts (give them nothing, e.g. chmod -R o-rwx):";
    for (const std::string& path : found)
        report += " " + path;
    if (found.size() >= ReportedPathsAtMost)
        report += " ...";
    return report;
}

} // namespace platform::prefix
