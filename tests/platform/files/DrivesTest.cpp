/*
 * Checks drive queries against the fixture's prefix. C:, which the fixture makes, gets its type,
 * disk space and volume label. Q:, which no link in dosdevices names, is reported as missing.
 */
#include "FilesFixture.h"

using namespace platform;
using namespace platform::files;

namespace {

class DrivesTest : public FilesFixture {};

TEST_F(DrivesTest, DriveTypes)
{
    // For C: only "no root" and "unknown kind" are ruled out, so the test passes whatever host
    // file system holds the prefix.
    EXPECT_NE(GetDriveType("C:\\"), DriveType::NoRootDir);
    EXPECT_NE(GetDriveType("C:\\"), DriveType::Unknown);
    EXPECT_EQ(GetDriveType("Q:\\"), DriveType::NoRootDir);
    EXPECT_EQ(GetDriveType("nonsense"), DriveType::NoRootDir);
}

TEST_F(DrivesTest, LocalFileSystemsAreFixed)
{
    // /proc is a local pseudo file system that no disk holds: never remote, optical or removable.
    std::filesystem::create_directory_symlink("/proc", prefix.Path() / "dosdevices" / "p:");
    EXPECT_EQ(GetDriveType("P:\\"), DriveType::Fixed);
}

TEST_F(DrivesTest, DiskSpace)
{
    DiskSpace space;
    ASSERT_EQ(GetDiskSpace("C:\\", space), err::Success);
    EXPECT_GT(space.totalBytes, 0u);
    EXPECT_LE(space.freeBytesForCaller, space.totalFreeBytes);
    EXPECT_LE(space.totalFreeBytes, space.totalBytes);
    EXPECT_EQ(GetDiskSpace("Q:\\", space), err::PathNotFound);
}

TEST_F(DrivesTest, VolumeLabel)
{
    std::string label = "untouched";
    EXPECT_EQ(GetVolumeLabel("C:\\", label), err::Success);
    EXPECT_NE(label, "untouched");
    EXPECT_EQ(GetVolumeLabel("Q:\\", label), err::PathNotFound);
}

} // namespace
