/*
 * Checks which files in the quarantine folder tree become entries in a signed-in user's message
 * index, and in what order. The tests place message files under Spam() with PutMessage and
 * PutFile, sign a user in through the fixture, and read the index back through GetHeaderCount and
 * GetHeaders. They also cover when the index is built: once it holds entries it is kept until
 * Refresh, but while it is empty every call rebuilds it. User ids that are not single folder
 * names, and folders that do not exist, always give an empty index.
 */
#include "../ObjectFixture.h"

using namespace platform::com;

namespace {

class MessageIndexTest : public ObjectFixture {
protected:
    std::int32_t Count(korvane::KorvaneEnterprise& object)
    {
        // Starts at -99 so that a call that leaves the out value unwritten shows up as a wrong
        // count instead of a plausible 0.
        std::int32_t count = -99;
        EXPECT_EQ(object.GetHeaderCount(Out<std::int32_t>(&count)), S_OK);
        return count;
    }

    std::vector<std::string> Ids(korvane::KorvaneEnterprise& object)
    {
        std::vector<std::string> ids;
        // Takes each header line's message id in the order GetHeaders returns the lines, so
        // callers can compare both the set of ids and their positions.
        for (const auto& line : DecodeHeaderLines(*TextResult([&](auto out) { return object.GetHeaders(out); })))
            ids.push_back(line.messageId);
        return ids;
    }
};

TEST_F(MessageIndexTest, AddressFoldersInListingOrder)
{
    for (const char* id : {"m1", "m2", "m3"})
        PutMessage(std::string("jo/first@x.com/") + id + ".tmp");
    for (const char* id : {"n1", "n2"})
        PutMessage(std::string("jo/second@x.com/") + id + ".tmp");
    korvane::KorvaneEnterprise& object = SignedIn("jo");
    EXPECT_EQ(Count(object), 5);

    // Positions follow the layer's listing: first its first address folder, in that folder's order.
    std::vector<std::string> expected;
    // Builds the expected order from the file system's own listing rather than sorting, so it
    // holds whatever order the listing gives.
    for (const std::string& folder : Listing("C:\\Spam\\jo"))
        for (const std::string& name : Listing("C:\\Spam\\jo\\" + folder, "*.tmp"))
            expected.push_back(name.substr(0, name.size() - 4));
    EXPECT_EQ(Ids(object), expected);
}

TEST_F(MessageIndexTest, WhatCountsAsAMessage)
{
    // The user folder's own files are not messages, and inside an address folder only the .tmp
    // files count, matched in any case: jo's count of 2 is m1.tmp and m2.TMP.
    PutFile("jo/friends.txt", "a@b.c\r\n");
    PutFile("jo/phrases.txt", "hello\r\n");
    PutMessage("jo/a@b.c/m1.tmp");
    PutFile("jo/a@b.c/notes.txt", "not a message");
    PutFile("jo/a@b.c/m2.TMP", "MAIL FROM:<x>\r\n");
    // For "admin" every entry directly in the folder counts, including a plain file and a
    // subfolder, which is why its count is 3.
    PutMessage("admin/one.tmp");
    PutFile("admin/readme", "anything at all");
    std::filesystem::create_directories(Spam() / "admin" / "folder");
    EXPECT_EQ(Count(SignedIn("jo")), 2);
    EXPECT_EQ(Count(SignedIn("admin")), 3);
    // "Admin" is an ordinary user, whose address folders are looked into.
    PutMessage("Admin2/a@b.c/m.tmp");
    EXPECT_EQ(Count(SignedIn("Admin2")), 1);
}

TEST_F(MessageIndexTest, TheIndexIsKeptUntilRefresh)
{
    PutMessage("jo/a@b.c/m1.tmp");
    PutMessage("jo/a@b.c/m2.tmp");
    PutMessage("mary/a@b.c/m3.tmp");
    korvane::KorvaneEnterprise& object = SignedIn("jo");
    ASSERT_EQ(Count(object), 2);
    std::filesystem::remove(Spam() / "jo/a@b.c/m1.tmp");
    PutMessage("jo/a@b.c/m4.tmp");
    // The index was built by the first Count, so removing m1 and adding m4 leaves the count at 2.
    EXPECT_EQ(Count(object), 2);
    // Another user's index comes only with a rebuild.
    Bstr mary(u"mary");
    object.SetCurrentUser(mary.Get());
    // Changing the user alone leaves jo's index in place.
    EXPECT_EQ(Count(object), 2);
    object.Refresh();
    EXPECT_EQ(Count(object), 1);
    // The entry of a vanished file stays in the index but gives no line.
    std::filesystem::remove(Spam() / "mary/a@b.c/m3.tmp");
    // The count still reports the entry for the removed file, but GetHeaders writes no line for
    // it.
    EXPECT_EQ(Count(object), 1);
    EXPECT_TRUE(Ids(object).empty());
}

TEST_F(MessageIndexTest, AnEmptyIndexIsRebuiltOnEveryCall)
{
    std::filesystem::create_directories(Spam() / "jo");
    korvane::KorvaneEnterprise& object = SignedIn("jo");
    EXPECT_EQ(Count(object), 0);
    PutMessage("jo/a@b.c/m1.tmp");
    // No Refresh is needed here: the empty index is rebuilt by this call and finds the new file.
    EXPECT_EQ(Count(object), 1);
}

TEST_F(MessageIndexTest, NobodySignedInReadsNothing)
{
    using namespace platform::registry;
    Key::Root(RootKey::LocalMachine).DeleteTree(korvane::config::KeyPath);
    korvane::KorvaneEnterprise& object = NewObject();
    EXPECT_EQ(Count(object), 0);
    EXPECT_EQ(object.Refresh(), S_OK);
    Key key;
    // A settings load would leave this key in place, so finding it still absent shows that neither
    // Count nor Refresh loaded settings while nobody is signed in.
    EXPECT_EQ(Key::Open(RootKey::LocalMachine, korvane::config::KeyPath, Access::Read, key), platform::err::FileNotFound)
        << "no settings load happened";
    EXPECT_FALSE(TextResult([&](auto out) { return object.GetHeaders(out); }).has_value());
    EXPECT_FALSE(TextResult([&](auto out) { return object.GetHeadersByNum(1, 5, out); }).has_value());
}

TEST_F(MessageIndexTest, UserIdsThatAreNotSingleNamesGiveAnEmptyIndex)
{
    PutMessage("jo/a@b.c/m1.tmp");
    // This file sits beside the user folders, where "jo\.." would reach it, so a count of 1 from
    // any id below would show a path escape.
    PutMessage("a@b.c/m2.tmp"); // reachable as "jo\.." would be
    for (const char* user : {"..", ".", "jo\\..", "..\\Spam\\jo", "jo/a@b.c", "c:jo"})
        EXPECT_EQ(Count(SignedIn(user)), 0) << user;
}

TEST_F(MessageIndexTest, MissingFoldersGiveAnEmptyIndex)
{
    EXPECT_EQ(Count(SignedIn("nobody")), 0);
    // Points the mail path at a folder that does not exist, so jo's message under Spam() is no
    // longer found.
    SetConfigText("MailPath", "C:\\NoSuchFolder\\");
    PutMessage("jo/a@b.c/m1.tmp");
    EXPECT_EQ(Count(SignedIn("jo")), 0);
}

} // namespace
