/*
 * Exercises the platform::system helpers inside a fresh temporary folder for each test: the owning
 * Descriptor wrapper, WriteAll and SyncFolder with their errno results, ReplaceFile's whole-file
 * swap and mode handling, NewFile's create-then-place sequence, RandomBytes and SameSecret. The
 * SystemTest fixture owns a TempPrefix under whose path every test works, and its Read, Names and
 * ModeOf helpers inspect what the calls left on disk. The NewFile tests follow the order that type
 * is used in. It is built inside an open folder descriptor, then Created is checked, then come
 * Write, Flush and finally Place under a final name. A file that was never placed is expected to
 * be gone once it leaves scope.
 */
#include "system/System.h"

#include "support/TempPrefix.h"

#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace platform::system;

namespace {

class SystemTest : public ::testing::Test {
protected:
    // Every path a test touches sits under this folder, so Names sees only what the test itself
    // made.
    std::filesystem::path Folder() const { return prefix.Path(); }

    std::string Read(const std::string& name) const
    {
        std::ifstream in(Folder() / name, std::ios::binary);
        // Reads in binary so the bytes come back unchanged; a missing file gives an empty string
        // because the failed stream yields no characters.
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }

    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(Folder()))
            names.push_back(entry.path().filename().string());
        // Sorted because directory_iterator has no fixed order, and the tests compare against
        // sorted vectors.
        std::sort(names.begin(), names.end());
        return names;
    }

    static mode_t ModeOf(const std::filesystem::path& file)
    {
        struct stat info{};
        EXPECT_EQ(::stat(file.c_str(), &info), 0) << file;
        // Keeps the permission, setuid, setgid and sticky bits and drops the file-type bits, so
        // results compare directly with plain octal modes such as 0640.
        return info.st_mode & 07777;
    }

    testsupport::TempPrefix prefix;
};

// F_GETFD fails on a descriptor that is not open, so this tells whether some Descriptor has
// already closed fd.
bool IsOpenDescriptor(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST_F(SystemTest, ADescriptorIsClosedOnceByWhoeverOwnsItLast)
{
    // A read-only directory descriptor is a cheap thing to own; O_CLOEXEC keeps it out of any
    // child process.
    const int fd = ::open(Folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    {
        Descriptor first(fd);
        // Moving must leave the source empty, so that just one object is left to close fd.
        Descriptor second(std::move(first));
        EXPECT_FALSE(first.IsOpen());
        EXPECT_EQ(second.Get(), fd);
        Descriptor third;
        third = std::move(second);
        EXPECT_EQ(third.Get(), fd);
        // Still open here, because neither moved-from object closed it when ownership passed on.
        EXPECT_TRUE(IsOpenDescriptor(fd));
    }
    // Closed once third left the scope; first and second were already empty by then.
    EXPECT_FALSE(IsOpenDescriptor(fd));

    // Release hands out the raw descriptor before the temporary Descriptor is destroyed, so the
    // caller must close it; dup leaves stderr itself untouched.
    const int released = Descriptor(::dup(STDERR_FILENO)).Release();
    EXPECT_TRUE(IsOpenDescriptor(released)) << "handed over, not closed";
    ::close(released);
}

// Writes larger than a socket's buffer come back short; every byte still arrives, in order.
TEST_F(SystemTest, WriteAllGoesOnAfterShortWrites)
{
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    Descriptor writer(pair[0]), reader(pair[1]);
    const int small = 4096;
    // With a send buffer this small, each write of the 1 << 20 byte text accepts only part of it,
    // which forces WriteAll to keep looping.
    ASSERT_EQ(::setsockopt(writer.Get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    std::string text(1 << 20, '\0');
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>(i * 7 + i / 251);
    std::string received;
    // The reader must run at the same time; without it the writer blocks once the buffers fill and
    // WriteAll never returns.
    std::thread drain([&] {
        char buffer[1000];
        for (ssize_t got; (got = ::read(reader.Get(), buffer, sizeof buffer)) > 0;)
            received.append(buffer, static_cast<std::size_t>(got));
    });
    const Status written = WriteAll(writer.Get(), text);
    // Closing the writer gives the reader end-of-file, which ends the drain loop; joining before
    // this would wait forever.
    writer.Reset();
    drain.join();
    EXPECT_TRUE(written.Ok()) << written.Text();
    EXPECT_TRUE(received == text) << received.size() << " of " << text.size() << " bytes";
}

TEST_F(SystemTest, FailuresSayTheirErrno)
{
    std::ofstream(Folder() / "file") << "x";
    const Descriptor readOnly(::open((Folder() / "file").c_str(), O_RDONLY | O_CLOEXEC));
    // A descriptor opened only for reading refuses the write, and Error reports the raw errno
    // EBADF.
    EXPECT_EQ(WriteAll(readOnly.Get(), "x").Error(), EBADF);
    EXPECT_EQ(WriteAll(-1, "x").Error(), EBADF);
    // With nothing to write the descriptor is never used, so even -1 succeeds.
    EXPECT_TRUE(WriteAll(-1, "").Ok()) << "nothing to write";
    // A missing path is reported as ENOENT and a regular file as ENOTDIR.
    EXPECT_EQ(SyncFolder(Folder() / "missing").Error(), ENOENT);
    EXPECT_TRUE(SyncFolder(Folder()).Ok());
    EXPECT_EQ(SyncFolder(Folder() / "file").Error(), ENOTDIR);
    // OpenFolder returns no status; a failure shows as a Descriptor that is not open.
    EXPECT_FALSE(OpenFolder(Folder() / "file").IsOpen());
}

// The file is there whole with the new text, the temporary name is gone, and a leftover of a
// writer killed before its rename is no obstacle.
TEST_F(SystemTest, ReplaceFilePutsTheNewTextInPlaceWhole)
{
    std::ofstream(Folder() / "list.txt") << "old";
    // A leftover list.txt.new, as a killed writer would leave it, must not block ReplaceFile, and
    // Names then shows it gone.
    std::ofstream(Folder() / "list.txt.new") << "half of a killed wri";
    ASSERT_TRUE(ReplaceFile(Folder() / "list.txt", "new text\n", 0600).Ok());
    EXPECT_EQ(Read("list.txt"), "new text\n");
    EXPECT_EQ(Names(), std::vector<std::string>{"list.txt"});

    ASSERT_TRUE(ReplaceFile(Folder() / "fresh.txt", "", 0600).Ok()) << "made where missing, even empty";
    EXPECT_EQ(Read("fresh.txt"), "");
}

TEST_F(SystemTest, ReplaceFileLeavesTheOldFileAndNoTemporaryWhenItFails)
{
    // A non-empty directory occupies the target; the call must fail with EISDIR, leave the
    // directory and its child alone, and leave no temporary behind.
    std::filesystem::create_directories(Folder() / "taken" / "inside");
    const Status status = ReplaceFile(Folder() / "taken", "text", 0600);
    EXPECT_FALSE(status.Ok());
    EXPECT_EQ(status.Error(), EISDIR);
    EXPECT_TRUE(std::filesystem::is_directory(Folder() / "taken" / "inside"));
    EXPECT_EQ(Names(), std::vector<std::string>{"taken"});
    // A missing parent folder is reported as ENOENT.
    EXPECT_EQ(ReplaceFile(Folder() / "missing" / "file", "text", 0600).Error(), ENOENT);
}

TEST_F(SystemTest, TheModeIsCutByTheUmaskOnlyWhenItApplies)
{
    // umask is process-wide; the previous mask is put back after both files are made.
    const mode_t before = ::umask(027);
    ASSERT_TRUE(ReplaceFile(Folder() / "cut", "x", 0666).Ok());
    ASSERT_TRUE(ReplaceFile(Folder() / "exact", "x", 0660, Umask::Ignored).Ok());
    ::umask(before);
    // 0666 cut by 027 gives 0640, while Umask::Ignored keeps 0660 exactly as asked.
    EXPECT_EQ(ModeOf(Folder() / "cut"), 0640u);
    EXPECT_EQ(ModeOf(Folder() / "exact"), 0660u);
}

// Never over an existing file: a place that is taken stays as it is, the new file waits under its
// temporary name for another try, and goes when it is given up.
TEST_F(SystemTest, ANewFileKeepsWhatItMustNotReplace)
{
    std::ofstream(Folder() / "m1.tmp") << "first";
    const Descriptor folder = OpenFolder(Folder());
    ASSERT_TRUE(folder.IsOpen());
    {
        // The file is created by name inside the folder descriptor rather than at a path, so that
        // folder stays open for the whole block.
        NewFile file(folder.Get(), "m.part", 0600);
        ASSERT_TRUE(file.Created().Ok());
        ASSERT_TRUE(file.Write("second").Ok());
        ASSERT_TRUE(file.Flush().Ok());
        // EEXIST leaves the file unplaced and still under m.part, so a later Place can try another
        // name.
        EXPECT_EQ(file.Place("m1.tmp", Placing::KeepExisting).Error(), EEXIST);
        EXPECT_FALSE(file.IsPlaced());
        EXPECT_EQ(Read("m1.tmp"), "first");
        EXPECT_EQ(Read("m.part"), "second");
        ASSERT_TRUE(file.Place("m2.tmp", Placing::KeepExisting).Ok());
        EXPECT_TRUE(file.IsPlaced());
    }
    // Leaving the scope after a successful Place must not remove the file.
    EXPECT_EQ(Read("m2.tmp"), "second") << "a placed file stays";
    {
        // Written but never placed, so its destruction must remove given.part, as the final Names
        // check confirms.
        NewFile given(folder.Get(), "given.part", 0600);
        ASSERT_TRUE(given.Write("never placed").Ok());
    }
    EXPECT_EQ(Names(), (std::vector<std::string>{"m1.tmp", "m2.tmp"}));
}

TEST_F(SystemTest, ANewFileIsNeverMadeOverAnExistingNameOrThroughALink)
{
    std::ofstream(Folder() / "target") << "untouched";
    // A symlink under the temporary name must not be followed to target; creation fails as though
    // the name were taken.
    std::filesystem::create_symlink(Folder() / "target", Folder() / "link.part");
    std::ofstream(Folder() / "existing.part") << "someone else's";
    const Descriptor folder = OpenFolder(Folder());
    for (const char* name : {"link.part", "existing.part"}) {
        NewFile file(folder.Get(), name, 0600);
        EXPECT_EQ(file.Created().Error(), EEXIST) << name;
        // After a failed creation, Write and Place must fail too rather than act on a file that
        // belongs to someone else.
        EXPECT_FALSE(file.Write("x").Ok()) << name;
        EXPECT_FALSE(file.Place("placed").Ok()) << name;
    }
    EXPECT_EQ(Read("target"), "untouched");
    EXPECT_EQ(Read("existing.part"), "someone else's");
    EXPECT_FALSE(std::filesystem::exists(Folder() / "placed"));
}

TEST_F(SystemTest, RandomBytesDifferFromDrawToDraw)
{
    const auto first = RandomBytes(32);
    const auto second = RandomBytes(32);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->size(), 32u);
    // Two equal 32-byte draws would point to a fixed source; a match by chance is negligible.
    EXPECT_NE(*first, *second);
    EXPECT_NE(*first, std::string(32, '\0'));
    // A zero-length draw is an engaged optional holding an empty string, not an empty optional.
    EXPECT_EQ(RandomBytes(0), std::string());
}

TEST_F(SystemTest, SameSecretComparesWholeTexts)
{
    // The cases cover equal, case-different and length-different texts plus embedded NULs, so the
    // comparison must use lengths and every byte and not stop at a NUL.
    const struct {
        std::string a, b;
        bool same;
    } cases[] = {
        {"secret", "secret", true},
        {"", "", true},
        {"secret", "secreT", false},
        {"secret", "Secret", false},
        {"secret", "secret2", false},
        {"secret", "", false},
        {std::string("a\0b", 3), std::string("a\0c", 3), false},
        {std::string("a\0b", 3), "a", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SameSecret(c.a, c.b), c.same) << '"' << c.a << "\" and \"" << c.b << '"';
}

} // namespace
