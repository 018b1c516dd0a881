/*
 * Exercises Windows-style finding and folder calls against drive C of a temporary prefix. Patterns
 * match without regard to case, and "*.*" also takes names with no dot. FindFirst opens a search
 * and fills FindData, and FindNext continues it until NoMoreFiles. FolderBatch must give each path
 * the outcome CreateFolder would, while remembering folders between calls.
 */
#include "FilesFixture.h"
#include "files/FileFinder.h"
#include "files/Folders.h"
#include "files/WildcardMatch.h"

#include <set>
#include <fcntl.h>
#include <sys/stat.h>

using namespace platform;
using namespace platform::files;

namespace {

class FileFinderTest : public FilesFixture {
protected:
    // Collects every name one search yields, adding a trailing slash to folders so a file and a
    // folder of the same name stay apart. The loop stops on the first code other than Success.
    std::set<std::string> Names(const std::string& pattern, FindDetail detail = FindDetail::Full)
    {
        std::set<std::string> names;
        FileFinder finder;
        FindData data;
        for (ErrorCode code = finder.FindFirst(pattern, data, detail); code == err::Success; code = finder.FindNext(data))
            names.insert(data.name + (data.isDirectory ? "/" : ""));
        return names;
    }
};

TEST(WildcardMatchTest, WindowsPatterns)
{
    struct Case {
        const char* name;
        const char* pattern;
        bool matches;
    };
    // Each row is a name, a pattern and whether they match. "*.*" takes dotless names and names
    // starting with a dot, while "*." takes only dotless ones. The last row has many stars but the
    // name has no c, so it must come back false.
    const Case cases[] = {
        {"x.tmp", "*.tmp", true},     {"X.TMP", "*.tmp", true},    {"x.tmpl", "*.tmp", false},
        {"tmp", "*.tmp", false},      {"a.tmp.bak", "*.tmp", false}, {"a.bak.tmp", "*.tmp", true},
        {"abc", "*.*", true},         {"a.b.c", "*.*", true},      {".hidden", "*.*", true},
        {"abc", "*", true},           {"abc", "a?c", true},        {"ac", "a?c", false},
        {"abc", "*.", true},          {"a.c", "*.", false},        {"readme", "read*.*", true},
        {"x.tmp", "X.TMP", true},     {"x.tmp", "y.tmp", false},   {"aaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*c", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchesPattern(c.name, c.pattern), c.matches) << c.name << " ~ " << c.pattern;
}

TEST_F(FileFinderTest, MessageFoundThroughAnyCase)
{
    MakeFile("Spam/jo/a@b.c/x.tmp");
    FileFinder finder;
    FindData data;
    // Every component differs in case from the disk, yet the name returned is the one on disk.
    ASSERT_EQ(finder.FindFirst("c:\\SPAM\\JO\\A@B.C\\*.TMP", data), err::Success);
    EXPECT_EQ(data.name, "x.tmp");
    EXPECT_FALSE(data.isDirectory);
    EXPECT_EQ(finder.FindNext(data), err::NoMoreFiles);
}

TEST_F(FileFinderTest, ListsEverythingWithDotEntriesBelowTheRoot)
{
    MakeFile("Spam/jo/friends.txt");
    MakeFile("Spam/jo/noext");
    MakeFolder("Spam/jo/a@b.c");
    // Below the root, "." and ".." are listed; NamesAndKinds must give the same names and folder
    // flags as Full.
    EXPECT_EQ(Names("C:\\Spam\\jo\\*.*"), (std::set<std::string>{"./", "../", "friends.txt", "noext", "a@b.c/"}));
    EXPECT_EQ(Names("C:\\Spam\\jo\\*.*", FindDetail::NamesAndKinds),
              (std::set<std::string>{"./", "../", "friends.txt", "noext", "a@b.c/"}));
    const auto root = Names("C:\\*.*");
    EXPECT_EQ(root.count("./"), 0u);
    EXPECT_EQ(root.count("Spam/"), 1u);
}

TEST_F(FileFinderTest, ReportsSizeTimeAndAttributes)
{
    MakeFile("Spam/jo/a@b.c/m1.tmp", "12345");
    const auto path = DriveC() / "Spam/jo/a@b.c/m1.tmp";
    // Access time is set to 1000000000 s and modification time to 1500000000 s plus 250 ns. The
    // finder must report the modification time, compared here in whole seconds.
    const struct timespec times[2] = {{1000000000, 0}, {1500000000, 250}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    FileFinder finder;
    FindData data;
    ASSERT_EQ(finder.FindFirst("C:\\Spam\\jo\\a@b.c\\m1.tmp", data), err::Success);
    EXPECT_EQ(data.size, 5u);
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(data.lastWriteTime.time_since_epoch()).count(), 1500000000);
    EXPECT_EQ(data.attributes & attribute::Directory, 0u);
    // A path with no wildcard finds the named entry itself, here a folder, and the same finder is
    // reused for a fresh search.
    ASSERT_EQ(finder.FindFirst("C:\\Spam\\jo\\a@b.c", data), err::Success);
    EXPECT_TRUE(data.isDirectory);
    EXPECT_NE(data.attributes & attribute::Directory, 0u);
}

TEST_F(FileFinderTest, ErrorCodes)
{
    MakeFolder("Spam/jo");
    FileFinder finder;
    FindData data;
    // A missing folder on the way gives PathNotFound, and an existing folder with no match gives
    // FileNotFound. A path without a drive letter counts as a missing path.
    EXPECT_EQ(finder.FindFirst("C:\\Spam\\mary\\*.*", data), err::PathNotFound);
    EXPECT_EQ(finder.FindFirst("C:\\Spam\\jo\\*.tmp", data), err::FileNotFound);
    EXPECT_EQ(finder.FindFirst("Spam\\jo\\*.*", data), err::PathNotFound);
    // No FindFirst succeeded, so the finder holds no search and FindNext reports InvalidHandle.
    EXPECT_EQ(finder.FindNext(data), err::InvalidHandle);
}

TEST_F(FileFinderTest, FoldersAndAttributes)
{
    MakeFolder("Spam");
    // The parent is found in any case, while the new folder keeps the case it was given.
    EXPECT_EQ(CreateFolder("C:\\spam\\jo"), err::Success);
    EXPECT_TRUE(std::filesystem::is_directory(DriveC() / "Spam/jo"));
    EXPECT_EQ(CreateFolder("C:\\Spam\\JO"), err::AlreadyExists);
    EXPECT_EQ(CreateFolder("C:\\Spam\\mary\\a@b.c"), err::PathNotFound);
    EXPECT_EQ(CreateFolder("Spam\\x"), err::PathNotFound);
    EXPECT_TRUE(FolderExists("c:\\SPAM\\jo"));
    EXPECT_FALSE(FileExists("C:\\Spam\\jo\\x.tmp"));

    std::uint32_t attributes = 0;
    EXPECT_EQ(GetFileAttributes("C:\\Spam\\jo", attributes), err::Success);
    // A plain folder reports exactly the Directory bit. On failure, attributes is set to Invalid
    // rather than left as it was.
    EXPECT_EQ(attributes, attribute::Directory);
    EXPECT_EQ(GetFileAttributes("C:\\Spam\\jo\\x.tmp", attributes), err::FileNotFound);
    EXPECT_EQ(attributes, attribute::Invalid);
    EXPECT_EQ(GetFileAttributes("C:\\Spam\\mary\\x.tmp", attributes), err::PathNotFound);
}

// A batch gives each folder what CreateFolder gives it, in a folder it read and in one it made.
TEST_F(FileFinderTest, ABatchOfFoldersHasTheOutcomesOfOneByOne)
{
    MakeFolder("Spam/Jo");
    MakeFile("Spam/notes.txt", "x");
    FolderBatch batch;
    const std::pair<const char*, ErrorCode> steps[] = {
        {"C:\\Spam\\mary", err::Success},
        {"C:\\spam\\MARY\\a@b.c", err::Success},         // inside a folder the batch made
        {"C:\\Spam\\Mary\\A@B.C", err::AlreadyExists},   // made by the batch, in another case
        {"C:\\Spam\\JO", err::AlreadyExists},              // there before, in another case
        {"C:\\Spam\\jo\\x@y.z", err::Success},           // inside it, as spelled on disk
        {"C:\\Spam\\NOTES.TXT", err::AlreadyExists},       // a file of that name
        {"C:\\Spam\\ann\\a@b.c", err::PathNotFound},     // a missing parent
        {"C:\\Spam\\notes.txt\\a@b.c", err::PathNotFound},
        {"C:\\Spam\\x:y", err::InvalidName},
        {"Spam\\x", err::PathNotFound},
    };
    // One batch serves every row, so what it learned about folders it made or read carries from
    // row to row.
    for (const auto& [path, expected] : steps)
        EXPECT_EQ(batch.Create(path), expected) << path;
    EXPECT_TRUE(std::filesystem::is_directory(DriveC() / "Spam/mary/a@b.c"));
    EXPECT_TRUE(std::filesystem::is_directory(DriveC() / "Spam/Jo/x@y.z"));
    EXPECT_FALSE(std::filesystem::exists(DriveC() / "Spam/jo"));
    EXPECT_FALSE(std::filesystem::exists(DriveC() / "Spam/Mary"));

    // A parent removed behind the batch's back is missing, and made again, found again.
    std::filesystem::remove_all(DriveC() / "Spam/mary");
    // After a removal from outside, the batch must look again rather than trust what it
    // remembered.
    EXPECT_EQ(batch.Create("C:\\Spam\\mary\\c@d.e"), err::PathNotFound);
    EXPECT_EQ(batch.Create("C:\\Spam\\mary"), err::Success);
    EXPECT_EQ(batch.Create("C:\\Spam\\mary\\c@d.e"), err::Success);
    EXPECT_TRUE(std::filesystem::is_directory(DriveC() / "Spam/mary/c@d.e"));
}

TEST_F(FileFinderTest, DeleteAndReplaceFiles)
{
    MakeFile("Spam/jo/friends.txt", "old");
    MakeFile("Spam/jo/friends.new", "new");
    EXPECT_EQ(ReplaceFile("C:\\Spam\\jo\\friends.new", "C:\\Spam\\jo\\friends.txt"), err::Success);
    std::ifstream in(DriveC() / "Spam/jo/friends.txt");
    std::string contents;
    in >> contents;
    EXPECT_EQ(contents, "new");
    EXPECT_EQ(DeleteFile("C:\\Spam\\jo\\FRIENDS.TXT"), err::Success);
    EXPECT_EQ(DeleteFile("C:\\Spam\\jo\\friends.txt"), err::FileNotFound);
    // DeleteFile refuses a folder with AccessDenied.
    EXPECT_EQ(DeleteFile("C:\\Spam\\jo"), err::AccessDenied);
}

} // namespace
