/*
 * Checks which list file is read and which is written for a user, as Windows paths, with drive_c
 * under a temporary prefix standing for C:. Readers use the user's own file when it exists and
 * otherwise the global one, and there are no global phrases. Writers mostly target the user's own
 * file; the admin's word list goes to the global file until an own one exists, and an invalid user
 * name gets an empty path.
 */
#include "domain/lists/ListFiles.h"
#include "support/TempPrefix.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace {

using korvane::ListFile;

class ListFilesTest : public ::testing::Test {
protected:
    // jo's folder exists but holds no list files, so reads fall back to the global ones.
    void SetUp() override { std::filesystem::create_directories(prefix.Path() / "drive_c" / "Spam" / "jo"); }

    void MakeOwn(const char* user, const char* name)
    {
        std::filesystem::create_directories(prefix.Path() / "drive_c" / "Spam" / user);
        std::ofstream(prefix.Path() / "drive_c" / "Spam" / user / name) << "x\r\n";
    }

    testsupport::TempPrefix prefix;
    // The spam store holds the per-user folders and the second folder holds the global lists; both
    // end in a backslash.
    const korvane::config::StoreFolders folders{"C:\\Spam\\", "C:\\Korvane\\"};
};

TEST_F(ListFilesTest, WithoutOwnFilesReadersSeeTheGlobalOnes)
{
    EXPECT_EQ(ListFileToRead(folders, "jo", ListFile::Friends), "C:\\Korvane\\friends.txt");
    EXPECT_EQ(ListFileToRead(folders, "jo", ListFile::WordList), "C:\\Korvane\\wordlist.txt");
    EXPECT_EQ(ListFileToRead(folders, "jo", ListFile::Phrases), ""); // no global phrases
    // A user of ".." still reads the global file and does not get a path outside the store.
    EXPECT_EQ(ListFileToRead(folders, "..", ListFile::Friends), "C:\\Korvane\\friends.txt");
}

TEST_F(ListFilesTest, EveryChangeGoesWhereItIsReadBack)
{
    struct Case {
        const char* user;
        ListFile list;
        bool ownExists;
        const char* written;
    };
    // "a/b" is refused with an empty path. The admin's friends list, unlike the admin's word list,
    // goes to the admin's own folder.
    const Case cases[] = {
        {"jo", ListFile::Friends, false, "C:\\Spam\\jo\\friends.txt"},
        {"jo", ListFile::WordList, false, "C:\\Spam\\jo\\wordlist.txt"},
        {"jo", ListFile::Phrases, false, "C:\\Spam\\jo\\phrases.txt"},
        {"admin", ListFile::WordList, false, "C:\\Korvane\\wordlist.txt"},
        {"admin", ListFile::WordList, true, "C:\\Spam\\admin\\wordlist.txt"},
        {"admin", ListFile::Friends, false, "C:\\Spam\\admin\\friends.txt"},
        {"a/b", ListFile::Friends, false, ""},
    };
    for (const Case& c : cases) {
        if (c.ownExists)
            MakeOwn(c.user, korvane::ListFileName(c.list));
        const std::string written = ListFileToWrite(folders, c.user, c.list);
        EXPECT_EQ(written, c.written) << c.user << " " << korvane::ListFileName(c.list);
        // Once the change is stored, the reader reads the same file.
        if (written.starts_with("C:\\Spam\\")) {
            MakeOwn(c.user, korvane::ListFileName(c.list));
            EXPECT_EQ(ListFileToRead(folders, c.user, c.list), written) << c.user;
        } else if (!written.empty()) {
            EXPECT_EQ(ListFileToRead(folders, c.user, c.list), written) << c.user;
        }
    }
}

} // namespace
