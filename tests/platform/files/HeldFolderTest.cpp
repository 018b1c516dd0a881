// Folders reached from the prefix one name at a time: a link anywhere below the drive's root is
// refused, names are found in any case, folders made take their mode whatever the umask, and
// owners and modes change through descriptors only.
#include "FilesFixture.h"

#include "files/HeldFolder.h"
#include "prefix/PrefixModes.h"

#include <sys/stat.h>
#include <unistd.h>

using namespace platform;
using namespace platform::files;
namespace fs = std::filesystem;

namespace {

class HeldFolderTest : public FilesFixture {
protected:
    // outside sits in the prefix beside the drives and is the target of links that must never be
    // followed.
    void SetUp() override
    {
        FilesFixture::SetUp();
        outside = prefix.Path() / "outside"; // out of every drive path's way, as a folder elsewhere
        fs::create_directory(outside);
    }

    // Returns the permission and special bits of the entry itself, since lstat does not follow a
    // last link, or 0 if the entry is missing.
    mode_t ModeOf(const fs::path& path) const
    {
        struct stat info {};
        return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
    }

    fs::path outside;
};

TEST_F(HeldFolderTest, ADrivePathIsReachedWithoutALinkBelowTheDrivesRoot)
{
    MakeFolder("Spam/jo");
    MakeFolder("Shared");
    fs::create_directory_symlink(outside, DriveC() / "Linked");
    fs::create_directory_symlink(DriveC() / "Spam", DriveC() / "Shared" / "Spam");
    std::ofstream(DriveC() / "file") << "x";
    // Each row streams its reason on failure. A link below the drive's root is refused with
    // CantResolveFilename, even one leading back onto the drive, while the drive's own link in
    // dosdevices is followed. A file on the way gives PathNotFound, and a missing last name gives
    // FileNotFound.
    const struct {
        const char* path;
        ErrorCode expected;
        const char* why;
    } cases[] = {
        {"C:\\Spam\\jo", err::Success, "plain folders"},
        {"c:\\SPAM\\Jo\\", err::Success, "in another case, as the path translation finds it"},
        {"C:\\", err::Success, "the drive's root, through its link"},
        {"C:\\Linked", err::CantResolveFilename, "a link in place of the folder"},
        {"C:\\Linked\\below", err::CantResolveFilename, "a link on the way"},
        {"C:\\Shared\\Spam\\jo", err::CantResolveFilename, "a link that stays on the drive is still a link"},
        {"C:\\Missing", err::FileNotFound, "nothing there"},
        {"C:\\file", err::PathNotFound, "a file"},
        {"Spam", err::PathNotFound, "no drive"},
    };
    for (const auto& c : cases) {
        HeldFolder folder;
        EXPECT_EQ(HeldFolder::OpenDrivePath(c.path, folder), c.expected) << c.path << ": " << c.why;
        // A failed open must leave the folder closed.
        EXPECT_EQ(folder.IsOpen(), c.expected == err::Success) << c.path;
    }
    // What is held is the folder itself.
    HeldFolder jo;
    ASSERT_EQ(HeldFolder::OpenDrivePath("C:\\Spam\\jo", jo), err::Success);
    // Matching inodes of the held descriptor and the named path show the descriptor holds that
    // very folder.
    struct stat held {}, named {};
    ASSERT_EQ(::fstat(jo.Descriptor(), &held), 0);
    ASSERT_EQ(::stat((DriveC() / "Spam" / "jo").c_str(), &named), 0);
    EXPECT_EQ(held.st_ino, named.st_ino);
}

TEST_F(HeldFolderTest, FoldersMadeTakeTheirModeWhateverTheUmaskAndNeverPassALink)
{
    fs::create_directory_symlink(outside, DriveC() / "Linked");
    // Each mask would strip group or other bits. Each round removes Program Files so MakeDrivePath
    // really creates it again.
    for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{007}}) {
        fs::remove_all(DriveC() / "Program Files");
        const mode_t before = ::umask(mask);
        HeldFolder programFiles, korvane, refused;
        const ErrorCode made = HeldFolder::MakeDrivePath("C:\\Program Files", prefix::RootFolderMode, programFiles);
        const ErrorCode madeBelow = made == err::Success
                                        ? programFiles.MakeBelow("Korvane", prefix::SharedFolderMode, korvane)
                                        : made;
        const ErrorCode throughLink = HeldFolder::MakeDrivePath("C:\\Linked\\Korvane", prefix::SharedFolderMode, refused);
        ::umask(before);
        // The umask was restored before these checks, since a failed ASSERT returns at once and
        // would leave the process's mask changed for later tests.
        ASSERT_EQ(made, err::Success);
        ASSERT_EQ(madeBelow, err::Success);
        EXPECT_EQ(ModeOf(DriveC() / "Program Files"), prefix::RootFolderMode) << std::oct << mask;
        EXPECT_EQ(ModeOf(DriveC() / "Program Files" / "Korvane"), prefix::SharedFolderMode) << std::oct << mask;
        EXPECT_EQ(throughLink, err::CantResolveFilename);
        EXPECT_TRUE(fs::is_empty(outside)) << "nothing is made through the link";
    }
}

TEST_F(HeldFolderTest, ARootOwnFolderLeavesNoFolderOnItsWayWritableByOthers)
{
    const fs::path spool = prefix.Path() / "spool";
    fs::create_directory(spool);
    // The folder on the way starts group-writable with setgid. Making mail below it must drop
    // group write and keep setgid, giving 02750.
    ASSERT_EQ(::chmod(spool.c_str(), 02770), 0); // as an earlier version made it
    HeldFolder mail;
    ASSERT_EQ(HeldFolder::MakeOwnFolder(spool / "mail", 0700, mail), err::Success);
    EXPECT_EQ(ModeOf(spool), 02750u);
    EXPECT_EQ(ModeOf(spool / "mail"), 0700u);

    // A link in place of the folder is refused, and whatever it leads to keeps its mode.
    ASSERT_EQ(::chmod(outside.c_str(), 0755), 0);
    fs::remove(spool / "mail");
    fs::create_directory_symlink(outside, spool / "mail");
    EXPECT_EQ(HeldFolder::MakeOwnFolder(spool / "mail", 0700, mail), err::CantResolveFilename);
    EXPECT_EQ(ModeOf(outside), 0755u);
    // A path outside the prefix is refused as InvalidParameter.
    EXPECT_EQ(HeldFolder::MakeOwnFolder("/tmp/elsewhere", 0700, mail), err::InvalidParameter);
}

TEST_F(HeldFolderTest, OwnersAndModesChangeThroughDescriptorsOnly)
{
    // registry.db is a real file, and registry.db-wal is a link to a file outside. Only the real
    // file may change, and the link's target keeps 0600.
    std::ofstream(prefix.Path() / "registry.db") << "";
    ASSERT_EQ(::chmod((prefix.Path() / "registry.db").c_str(), 0644), 0);
    std::ofstream(outside / "target") << "";
    ASSERT_EQ(::chmod((outside / "target").c_str(), 0600), 0);
    fs::create_symlink(outside / "target", prefix.Path() / "registry.db-wal");
    HeldFolder top;
    ASSERT_EQ(HeldFolder::OpenPrefix(top), err::Success);
    const uid_t me = ::geteuid();
    const gid_t group = ::getegid();
    EXPECT_EQ(SetOwnerAndModeBelow(top, "registry.db", me, group, 0640), err::Success);
    EXPECT_EQ(ModeOf(prefix.Path() / "registry.db"), 0640u);
    EXPECT_EQ(SetOwnerAndModeBelow(top, "registry.db-wal", me, group, 0640), err::CantResolveFilename);
    EXPECT_EQ(ModeOf(outside / "target"), 0600u);
    EXPECT_EQ(SetOwnerAndModeBelow(top, "registry.db-shm", me, group, 0640), err::FileNotFound);
    // A name that climbs out of the held folder gives InvalidName, and a missing name gives
    // FileNotFound.
    EXPECT_EQ(SetOwnerAndModeBelow(top, "..", me, group, 0640), err::InvalidName);
}

} // namespace
