/*
 * Checks that File::Open enforces share modes on top of host locking, whether the first holder
 * lives in this process or in a forked child. OtherProcess keeps a child holding the file through
 * two pipes, so the parent can probe while it holds and then let it go. HeldFiles reads a lock
 * table into inode numbers and must list the message while anything holds it and not after.
 */
#include "FilesFixture.h"
#include "files/File.h"
#include "files/HeldFiles.h"

#include <sys/wait.h>
#include <unistd.h>

using namespace platform;
using namespace platform::files;

namespace {

constexpr const char* Message = "C:\\Spam\\jo\\a@b.c\\m1.tmp";

class FileShareTest : public FilesFixture {
protected:
    // Each test starts with the message present, so OpenExisting can succeed.
    void SetUp() override
    {
        FilesFixture::SetUp();
        MakeFile("Spam/jo/a@b.c/m1.tmp", "MAIL FROM:<a@b.c>\r\n");
    }
};

struct ShareCase {
    FileAccess firstAccess;
    FileShare firstShare;
    FileAccess secondAccess;
    FileShare secondShare;
    ErrorCode expected;
};

class ShareModeTest : public FileShareTest, public ::testing::WithParamInterface<ShareCase> {};

TEST_P(ShareModeTest, SecondOpenMeetsTheFirstOnesModes)
{
    const ShareCase& c = GetParam();
    File first, second;
    ASSERT_EQ(File::Open(Message, c.firstAccess, c.firstShare, FileDisposition::OpenExisting, first), err::Success);
    EXPECT_EQ(File::Open(Message, c.secondAccess, c.secondShare, FileDisposition::OpenExisting, second), c.expected);
    // A refused second open must leave its File closed.
    EXPECT_EQ(second.IsOpen(), c.expected == err::Success);
    first.Close();
    // Once the first is closed nothing stands in the way.
    File third;
    // The modes that were refused now succeed, so the refusal came from the first open alone.
    EXPECT_EQ(File::Open(Message, c.secondAccess, c.secondShare, FileDisposition::OpenExisting, third), err::Success);
}

using A = FileAccess;
using S = FileShare;
// The second open fails if its access is not in the first one's share mode, or the first one's
// access is not in its share mode. For example, Write sharing Read against Read sharing Read fails
// because the second does not share Write. The same second open sharing ReadWrite succeeds.
INSTANTIATE_TEST_SUITE_P(
    Modes, ShareModeTest,
    ::testing::Values(ShareCase{A::Write, S::ReadWrite, A::Read, S::None, err::SharingViolation},
                      ShareCase{A::Read, S::None, A::Write, S::ReadWrite, err::SharingViolation},
                      ShareCase{A::Read, S::None, A::Read, S::ReadWrite, err::SharingViolation},
                      ShareCase{A::Read, S::Read, A::Read, S::Read, err::Success},
                      ShareCase{A::Read, S::Read, A::Write, S::ReadWrite, err::SharingViolation},
                      ShareCase{A::Read, S::ReadWrite, A::Write, S::ReadWrite, err::Success},
                      ShareCase{A::Write, S::Read, A::Read, S::Read, err::SharingViolation},
                      ShareCase{A::Write, S::Read, A::Read, S::ReadWrite, err::Success},
                      ShareCase{A::ReadWrite, S::ReadWrite, A::ReadWrite, S::ReadWrite, err::Success}));

// Runs `work` in a child that opens the message, then waits until told to close it.
class OtherProcess {
public:
    // Both pipes are made before fork so parent and child share them. The child sends one byte
    // telling whether its open succeeded, then blocks reading release_ until the parent writes.
    // The file therefore stays held as long as the parent wants.
    OtherProcess(FileAccess access, FileShare share)
    {
        if (pipe(ready_) != 0 || pipe(release_) != 0)
            throw std::runtime_error("pipe");
        child_ = fork();
        if (child_ == 0) {
            File file;
            const char opened = File::Open(Message, access, share, FileDisposition::OpenExisting, file) == err::Success ? 'y' : 'n';
            (void)!write(ready_[1], &opened, 1);
            char ignored;
            (void)!read(release_[0], &ignored, 1);
            // _exit leaves at once, so the child runs no destructors or exit handlers copied from
            // the parent.
            _exit(0);
        }
        char opened = 'n';
        (void)!read(ready_[0], &opened, 1);
        opened_ = opened == 'y';
    }
    ~OtherProcess()
    {
        Release();
        for (int fd : {ready_[0], ready_[1], release_[0], release_[1]})
            close(fd);
    }
    bool Opened() const { return opened_; }
    // One byte wakes the child so it closes the file and exits, and waiting for it means its hold
    // is gone before the caller probes again. child_ is set to 0 so a second call, as from the
    // destructor, does nothing; a failed fork's -1 is skipped too.
    void Release()
    {
        if (child_ <= 0)
            return;
        (void)!write(release_[1], "x", 1);
        int status = 0;
        waitpid(child_, &status, 0);
        child_ = 0;
    }

private:
    int ready_[2] = {-1, -1};
    int release_[2] = {-1, -1};
    pid_t child_ = 0;
    bool opened_ = false;
};

TEST_F(FileShareTest, DenyAllReaderIsRefusedWhileAnotherProcessWrites)
{
    OtherProcess writer(FileAccess::Write, FileShare::ReadWrite);
    ASSERT_TRUE(writer.Opened());
    File reader;
    EXPECT_EQ(File::Open(Message, FileAccess::Read, FileShare::None, FileDisposition::OpenExisting, reader),
              err::SharingViolation);
    writer.Release();
    EXPECT_EQ(File::Open(Message, FileAccess::Read, FileShare::None, FileDisposition::OpenExisting, reader), err::Success);
}

TEST_F(FileShareTest, WriterIsRefusedWhileAnotherProcessReadsDenyingAll)
{
    OtherProcess reader(FileAccess::Read, FileShare::None);
    ASSERT_TRUE(reader.Opened());
    File writer;
    EXPECT_EQ(File::Open(Message, FileAccess::Write, FileShare::ReadWrite, FileDisposition::OpenExisting, writer),
              err::SharingViolation);
}

// The lock table lists every holder that an open denying all meets, in this process or another,
// whatever its access and share mode; once they let go it lists none.
TEST_F(FileShareTest, TheLockTableShowsEveryHolderThatAnOpenDenyingAllMeets)
{
    // The identity comes from an open that denies all while nothing else holds the file.
    FileIdentity identity;
    {
        File probe;
        ASSERT_EQ(File::Open(Message, FileAccess::Read, FileShare::None, FileDisposition::OpenExisting, probe), err::Success);
        identity = probe.IdentityAtOpen();
    }
    // Where no lock table can be read, HeldFiles knows nothing and the checks below would prove
    // nothing.
    if (!HeldFiles::Now().Known())
        GTEST_SKIP() << "no lock table here";
    EXPECT_FALSE(HeldFiles::Now().MayBeHeld(identity));
    // All twelve pairings of three access kinds and four share modes are tried; mode labels
    // failures with the enum values.
    for (const FileAccess access : {FileAccess::Read, FileAccess::Write, FileAccess::ReadWrite}) {
        for (const FileShare share : {FileShare::None, FileShare::Read, FileShare::Write, FileShare::ReadWrite}) {
            const std::string mode = std::to_string(static_cast<int>(access)) + "/" + std::to_string(static_cast<int>(share));
            {
                File holder, reader;
                ASSERT_EQ(File::Open(Message, access, share, FileDisposition::OpenExisting, holder), err::Success) << mode;
                EXPECT_EQ(File::Open(Message, FileAccess::Read, FileShare::None, FileDisposition::OpenExisting, reader),
                          err::SharingViolation) << mode;
                // holder and reader close at the end of this block, so later checks see only the
                // child's hold.
                EXPECT_TRUE(HeldFiles::Now().MayBeHeld(identity)) << mode << ", this process";
            }
            OtherProcess other(access, share);
            ASSERT_TRUE(other.Opened()) << mode;
            EXPECT_TRUE(HeldFiles::Now().MayBeHeld(identity)) << mode << ", another process";
            other.Release();
            EXPECT_FALSE(HeldFiles::Now().MayBeHeld(identity)) << mode << ", let go";
        }
    }
}

TEST(HeldFilesTest, ReadsTheInodesOfTheTable)
{
    // The inode is taken from the last of the colon-separated device and inode fields, whatever
    // the lock kind. The malformed lines do not make the table unknown.
    const HeldFiles held = HeldFiles::FromTable("1: FLOCK  ADVISORY  WRITE 3247 fe:00:10952927 0 EOF\n"
                                                "1: -> FLOCK  ADVISORY  WRITE 3300 fe:00:10952927 0 EOF\n"
                                                "2: OFDLCK ADVISORY  READ  -1 08:01:42 9223372032559808512 9223372032559808515\n"
                                                "3: POSIX  ADVISORY  WRITE 77 00:2f:7 0 EOF\n"
                                                "garbage without a field\n"
                                                "4: FLOCK  ADVISORY  WRITE 1 fe:00:notanumber 0 EOF");
    ASSERT_TRUE(held.Known());
    for (const std::uint64_t inode : {10952927ull, 42ull, 7ull})
        EXPECT_TRUE(held.MayBeHeld(FileIdentity{.device = 1, .inode = inode})) << inode; // any device
    EXPECT_FALSE(held.MayBeHeld(FileIdentity{.inode = 43}));
    // An empty table is known and lists nothing. A default HeldFiles knows nothing and so answers
    // yes for every file.
    EXPECT_FALSE(HeldFiles::FromTable("").MayBeHeld(FileIdentity{.inode = 7}));
    EXPECT_TRUE(HeldFiles().MayBeHeld(FileIdentity{.inode = 7})) << "an unknown table holds everything";
}

TEST_F(FileShareTest, RefusedTruncatingOpenLeavesTheFileAlone)
{
    File reader;
    ASSERT_EQ(File::Open(Message, FileAccess::Read, FileShare::None, FileDisposition::OpenExisting, reader), err::Success);
    File writer;
    // The sharing check must come before CreateAlways truncates, so the reader's contents stay
    // whole.
    EXPECT_EQ(File::Open(Message, FileAccess::Write, FileShare::ReadWrite, FileDisposition::CreateAlways, writer),
              err::SharingViolation);
    std::string contents;
    ASSERT_EQ(reader.ReadToEnd(contents), err::Success);
    EXPECT_EQ(contents, "MAIL FROM:<a@b.c>\r\n");
}

TEST_F(FileShareTest, DispositionsAndErrors)
{
    File file;
    EXPECT_EQ(File::Open("C:\\Spam\\jo\\a@b.c\\new.tmp", FileAccess::Read, FileShare::ReadWrite,
                         FileDisposition::OpenExisting, file), err::FileNotFound);
    EXPECT_EQ(File::Open("C:\\Spam\\mary\\a@b.c\\new.tmp", FileAccess::Read, FileShare::ReadWrite,
                         FileDisposition::OpenExisting, file), err::PathNotFound);
    EXPECT_EQ(File::Open(Message, FileAccess::Write, FileShare::ReadWrite, FileDisposition::CreateNew, file),
              err::FileExists);
    EXPECT_EQ(File::Open("C:\\Spam\\jo", FileAccess::Read, FileShare::ReadWrite, FileDisposition::OpenExisting, file),
              err::AccessDenied);

    ASSERT_EQ(File::Open("C:\\Spam\\jo\\new.txt", FileAccess::Write, FileShare::None, FileDisposition::CreateNew, file),
              err::Success);
    EXPECT_EQ(file.Write("abc"), err::Success);
    file.Close();
    // AppendAlways keeps the three bytes written before and adds three more, so Size reports 6.
    ASSERT_EQ(File::Open("C:\\Spam\\jo\\new.txt", FileAccess::Write, FileShare::None, FileDisposition::AppendAlways, file),
              err::Success);
    EXPECT_EQ(file.Write("def"), err::Success);
    std::uint64_t size = 0;
    EXPECT_EQ(file.Size(size), err::Success);
    EXPECT_EQ(size, 6u);
    file.Close();
    ASSERT_EQ(File::Open("C:\\Spam\\jo\\new.txt", FileAccess::ReadWrite, FileShare::None,
                         FileDisposition::TruncateExisting, file), err::Success);
    EXPECT_EQ(file.Size(size), err::Success);
    EXPECT_EQ(size, 0u);
}

} // namespace
