/*
 * Checks translation between drive paths and host paths through the prefix's dosdevices links. C:
 * and Z: exist after the fixture's setup. Existing names match in any case while new ones keep
 * theirs, and a host path maps back to the drive whose target is nearest.
 */
#include "FilesFixture.h"
#include "files/PathTranslation.h"

using namespace platform;
using namespace platform::files;

namespace {

class PathTranslationTest : public FilesFixture {};

TEST_F(PathTranslationTest, DrivesAreMadeOnFirstUse)
{
    // z: links to the host root, so Z: reaches the whole host file system.
    EXPECT_TRUE(std::filesystem::is_symlink(prefix.Path() / "dosdevices" / "c:"));
    EXPECT_EQ(std::filesystem::read_symlink(prefix.Path() / "dosdevices" / "z:"), "/");
    EXPECT_TRUE(std::filesystem::is_directory(DriveC()));
}

TEST_F(PathTranslationTest, WindowsToLinux)
{
    MakeFolder("Spam/JO/a@b.c");
    const std::string c = std::filesystem::canonical(DriveC()).string();
    // Dots are resolved by name and never climb above the drive's root, so C:\..\..\etc stays at
    // c/etc. A letter with no separator, doubled separators and forward slashes are all accepted.
    const std::pair<std::string, std::string> cases[] = {
        {"C:\\Spam\\jo", c + "/Spam/JO"},
        {"c:\\SPAM\\Jo\\A@B.C\\x.tmp", c + "/Spam/JO/a@b.c/x.tmp"},
        {"C:\\spam\\new\\Deeper", c + "/Spam/new/Deeper"},
        {"C:/Spam/./jo/../jo", c + "/Spam/JO"},
        {"C:\\..\\..\\etc", c + "/etc"},
        {"C:\\Spam\\..\\..\\..\\Spam", c + "/Spam"},
        {"C:\\", c},
        {"C:", c},
        {"C:Spam", c + "/Spam"},
        {"C:\\\\Spam\\\\", c + "/Spam"},
        {"Z:\\etc", "/etc"},
        {"z:\\", "/"},
    };
    for (const auto& [windows, expected] : cases) {
        std::string linux;
        EXPECT_EQ(ToLinuxPath(windows, linux), err::Success) << windows;
        EXPECT_EQ(linux, expected) << windows;
    }
}

TEST_F(PathTranslationTest, BadPathsAreRefusedAndLeaveTheOutputAlone)
{
    // Relative, driveless, UNC, unknown-letter and empty paths give PathNotFound, as does the
    // 15-byte path holding a NUL byte. A colon past the drive gives InvalidName.
    const std::pair<std::string, ErrorCode> cases[] = {
        {"Spam\\jo", err::PathNotFound},
        {"\\Spam\\jo", err::PathNotFound},
        {"\\\\server\\share\\x", err::PathNotFound},
        {"//server/share/x", err::PathNotFound},
        {"Q:\\x", err::PathNotFound},
        {"1:\\x", err::PathNotFound},
        {std::string("C:\\a\0\\..\\..\\etc", 15), err::PathNotFound},
        {"", err::PathNotFound},
        {"C:\\a:b", err::InvalidName},
    };
    for (const auto& [windows, expected] : cases) {
        std::string linux = "untouched";
        EXPECT_EQ(ToLinuxPath(windows, linux), expected) << windows;
        EXPECT_EQ(linux, "untouched") << windows;
    }
}

TEST_F(PathTranslationTest, AddedDriveLinksAreDrives)
{
    MakeFolder("Spam/jo");
    std::filesystem::create_directory_symlink(DriveC() / "Spam", prefix.Path() / "dosdevices" / "d:");
    std::string linux;
    ASSERT_EQ(ToLinuxPath("D:\\jo", linux), err::Success);
    EXPECT_EQ(linux, std::filesystem::canonical(DriveC() / "Spam/jo").string());
    // A dangling link is no drive.
    std::filesystem::create_directory_symlink(prefix.Path() / "missing", prefix.Path() / "dosdevices" / "e:");
    EXPECT_EQ(ToLinuxPath("E:\\x", linux), err::PathNotFound);
}

TEST_F(PathTranslationTest, LinuxToWindowsPrefersTheClosestDrive)
{
    MakeFolder("Spam/jo");
    std::filesystem::create_directory_symlink(DriveC() / "Spam", prefix.Path() / "dosdevices" / "d:");
    const std::string c = std::filesystem::canonical(DriveC()).string();
    // c/Spam lies under C: and is also D:'s target, and the deeper drive, D:, wins. A path with ..
    // is resolved before the drive is chosen.
    const std::pair<std::string, std::string> cases[] = {
        {c + "/Windows", "C:\\Windows"},
        {c, "C:\\"},
        {c + "/Spam/jo", "D:\\jo"},
        {c + "/Spam", "D:\\"},
        {c + "/Spam/../Windows/x", "C:\\Windows\\x"},
        {"/etc/passwd", "Z:\\etc\\passwd"},
        {"/", "Z:\\"},
    };
    for (const auto& [linux, expected] : cases) {
        std::string windows;
        EXPECT_EQ(ToWindowsPath(linux, windows), err::Success) << linux;
        EXPECT_EQ(windows, expected) << linux;
    }
    std::string windows = "untouched";
    // A relative host path gives InvalidParameter and leaves the output unchanged.
    EXPECT_EQ(ToWindowsPath("relative/path", windows), err::InvalidParameter);
    EXPECT_EQ(windows, "untouched");
}

} // namespace
