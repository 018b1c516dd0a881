/*
 * Tests the KorvaneEnterprise reading methods against files written into the test prefix, and
 * tests the CUniqueStringList they build on. Each user's files sit under the mail path and are
 * written by PutFile. The global files sit in the program folder, which the fixture maps to
 * drive_c/Korvane. Each test signs a user in through the fixture, calls a method through Call or
 * CallWith and compares the text it returns. An empty optional means the method produced no text,
 * which is distinct from an empty string.
 */
#include "../ObjectFixture.h"
#include "domain/lists/internal/UniqueStringList.h"
#include "domain/config/Scramble.h"

using namespace platform::com;

namespace {

class ReadingMethodsTest : public ObjectFixture {
protected:
    void SetUp() override
    {
        ObjectFixture::SetUp();
        // The configured program path and the directory created below name the same folder, so
        // files written by PutProgramFile are the global files the object falls back to.
        SetConfigText("Program Path", "C:\\Korvane\\");
        std::filesystem::create_directories(prefix.Path() / "drive_c" / "Korvane");
    }

    void PutProgramFile(const std::string& name, const std::string& contents)
    {
        // Binary mode writes the contents byte for byte, so the line endings a test chooses are
        // the ones read back.
        std::ofstream(prefix.Path() / "drive_c" / "Korvane" / name, std::ios::binary) << contents;
    }

    // Builds a filter file: the count line exactly as given, so odd counts such as "x" or " 1"
    // reach the parser, then each line scrambled, every line ended by \r\n; with count "2" and
    // lines A, B, C the cases expect A and B as From filters and C as a Body filter.
    static std::string WordList(const std::string& count, const std::vector<std::string>& lines)
    {
        std::string text = count + "\r\n";
        for (const std::string& line : lines)
            text += korvane::ScrambleLinePreserving(line) + "\r\n";
        return text;
    }

    template <class Method>
    std::optional<std::string> Call(korvane::KorvaneEnterprise& object, Method method)
    {
        // The lambda hands TextResult's out-parameter to the member function, so one helper serves
        // every method taking only an output.
        return TextResult([&](auto out) { return (object.*method)(out); });
    }

    template <class Method>
    std::optional<std::string> CallWith(korvane::KorvaneEnterprise& object, Method method, const std::string& argument)
    {
        // Each char is widened to one UTF-16 unit, which keeps ASCII arguments intact.
        Bstr text(std::u16string(argument.begin(), argument.end()));
        return TextResult([&](auto out) { return (object.*method)(text.Get(), out); });
    }
};

using K = korvane::KorvaneEnterprise;

// jo has a friends file, yet with nobody signed in every per-user method gives no result at all,
// not an empty text.
TEST_F(ReadingMethodsTest, NobodySignedInGetsNoResult)
{
    PutFile("jo/friends.txt", "a@b.c\r\n");
    K& object = NewObject();
    EXPECT_FALSE(Call(object, &K::GetFriendsList).has_value());
    EXPECT_FALSE(Call(object, &K::GetAcceptablePhrases).has_value());
    EXPECT_FALSE(Call(object, &K::GetFromFilters).has_value());
    EXPECT_FALSE(Call(object, &K::GetBodyFilters).has_value());
    EXPECT_FALSE(Call(object, &K::GetAccounts).has_value());
    EXPECT_FALSE(CallWith(object, &K::GetEmailAddresses, "jo").has_value());
}

TEST_F(ReadingMethodsTest, FriendsFromTheUsersFileElseTheGlobalOne)
{
    PutProgramFile("friends.txt", "global@x.com\r\n");
    // A bare \n and a doubled \r are kept, unlike phrases: the friends file comes back unchanged.
    PutFile("jo/friends.txt", "a@b.c\nodd\r\r\n");
    PutFile("empty/friends.txt", "");
    // mary has an account folder but no friends file of her own, so she gets the global one.
    std::filesystem::create_directories(Spam() / "mary");
    EXPECT_EQ(Call(SignedIn("jo"), &K::GetFriendsList), "a@b.c\nodd\r\r\n") << "returned unchanged";
    EXPECT_EQ(Call(SignedIn("mary"), &K::GetFriendsList), "global@x.com\r\n");
    EXPECT_EQ(Call(SignedIn("empty"), &K::GetFriendsList), "") << "an empty own file hides the global one";
    // A user name of ".." still reads the global file, not a file above the mail path.
    EXPECT_EQ(Call(SignedIn(".."), &K::GetFriendsList), "global@x.com\r\n");
    std::filesystem::remove(prefix.Path() / "drive_c" / "Korvane" / "friends.txt");
    // With no file anywhere the result is an empty string, still a result.
    EXPECT_EQ(Call(SignedIn("mary"), &K::GetFriendsList), "");
}

TEST_F(ReadingMethodsTest, PhrasesLineByLine)
{
    const std::string longLine(3000, 'p');
    // Each phrase line loses trailing spaces and tabs and ends in \r\n, a final unterminated line
    // included; empty lines are kept, so "a\r\n\r\nb " becomes "a\r\n\r\nb\r\n".
    const std::pair<std::string, std::string> cases[] = {
        {"a\r\n\r\nb \r\n", "a\r\n\r\nb\r\n"},
        {"a\r\n\r\nb ", "a\r\n\r\nb\r\n"},
        {"tab\t\nlf only\n", "tab\r\nlf only\r\n"},
        {longLine + "\r\nnext\r\n", longLine + "\r\nnext\r\n"},
        {"first\r\n" + longLine, "first\r\n" + longLine + "\r\n"},
        {"", ""},
    };
    K& object = SignedIn("jo");
    for (const auto& [file, expected] : cases) {
        PutFile("jo/phrases.txt", file);
        EXPECT_EQ(Call(object, &K::GetAcceptablePhrases), expected) << file.substr(0, 40);
    }
    PutProgramFile("phrases.txt", "global\r\n");
    // A user without a phrases file gets an empty text even though a global phrases file exists.
    EXPECT_EQ(Call(SignedIn("mary"), &K::GetAcceptablePhrases), "") << "no fallback for phrases";
}

TEST_F(ReadingMethodsTest, FilterFileLayouts)
{
    struct Case {
        std::string count;
        std::vector<std::string> lines;
        std::string from;
        std::string body;
    };
    // The count splits the lines: the first count lines go to From and the rest to Body. Zero, "x"
    // and "-1" all give no From lines, and " 1" is read as 1. A count of 5 over two lines puts
    // everything in From. With count 3, A, A, a give From "A, a" (case-sensitive duplicates
    // dropped), while the later A still appears in Body. Blank lines count towards the split but
    // emit nothing, and " D " is trimmed.
    const Case cases[] = {
        {"2", {"A", "B", "C"}, "A\r\nB\r\n", "C\r\n"},
        {"0", {"A", "B"}, "", "A\r\nB\r\n"},
        {"x", {"A", "B"}, "", "A\r\nB\r\n"},
        {"-1", {"A"}, "", "A\r\n"},
        {" 1", {"A", "B"}, "A\r\n", "B\r\n"},
        {"5", {"A", "B"}, "A\r\nB\r\n", ""},
        {"3", {"A", "A", "a", "A", "b"}, "A\r\na\r\n", "A\r\nb\r\n"},
        {"2", {"", "  ", "C", " D "}, "", "C\r\nD\r\n"},
    };
    // admin has no filter file of its own, so every case reads the global wordlist.
    K& object = SignedIn("admin");
    for (const Case& c : cases) {
        PutProgramFile("wordlist.txt", WordList(c.count, c.lines));
        EXPECT_EQ(Call(object, &K::GetFromFilters), c.from) << c.count;
        EXPECT_EQ(Call(object, &K::GetBodyFilters), c.body) << c.count;
    }
}

TEST_F(ReadingMethodsTest, AUsersOwnFilterFileHidesTheGlobalOne)
{
    PutProgramFile("wordlist.txt", WordList("1", {"global-from", "global-body"}));
    // jo's empty file hides the global list completely.
    PutFile("jo/wordlist.txt", "");
    // A count of 0 puts mary's only line among the Body filters.
    PutFile("mary/wordlist.txt", WordList("0", {"mary-body"}));
    std::filesystem::create_directories(Spam() / "ann");
    EXPECT_EQ(Call(SignedIn("jo"), &K::GetBodyFilters), "");
    EXPECT_EQ(Call(SignedIn("mary"), &K::GetBodyFilters), "mary-body\r\n");
    EXPECT_EQ(Call(SignedIn("ann"), &K::GetFromFilters), "global-from\r\n");
    EXPECT_EQ(Call(SignedIn("ann"), &K::GetBodyFilters), "global-body\r\n");
}

TEST(UniqueStringListTest, FirstInsertionOrderAndByteEquality)
{
    korvane::CUniqueStringList list;
    // Duplicates are found by exact bytes: "B" and "a " are distinct from "b" and "a", the empty
    // string is kept, and the first insertion fixes the order.
    for (const char* text : {"b", "a", "B", "b", "", "a "})
        list.Add(text);
    EXPECT_EQ(std::vector<std::string>(list.begin(), list.end()), (std::vector<std::string>{"b", "a", "B", "", "a "}));
    // After Clear the list counts nothing and accepts strings again, "again" included.
    list.Clear();
    EXPECT_EQ(list.Count(), 0u);
    list.Add("again");
    EXPECT_EQ(list.Count(), 1u);
}

TEST(UniqueStringListTest, ManyStringsAcrossGrowthKeepOneEachInOrder)
{
    // Long shared prefixes, sizes around the eight-byte steps, and every string offered twice:
    // the second round comes after the table has grown many times and must find each one.
    korvane::CUniqueStringList list("\r\n");
    std::vector<std::string> expected;
    for (int i = 0; i < 5000; ++i)
        expected.push_back(std::string(static_cast<std::size_t>(i % 17), 'x') + std::to_string(i));
    for (int round = 0; round < 2; ++round)
        for (const std::string& text : expected)
            list.Add(text);
    // The embedded NUL makes this a ten-byte string that equals neither "nul" nor a shorter
    // prefix; the second Add of it is dropped.
    list.Add(std::string("nul\0inside", 10));
    list.Add(std::string("nul\0inside", 10));
    list.Add("nul");
    expected.push_back(std::string("nul\0inside", 10));
    expected.push_back("nul");
    EXPECT_EQ(std::vector<std::string>(list.begin(), list.end()), expected);
    std::string joined;
    for (const std::string& text : expected)
        joined += text + "\r\n";
    // Text puts the separator given to the constructor after every string, the last included.
    EXPECT_EQ(list.Text(), joined);
    // TakeText returns the same text and empties the list, which still accepts strings afterwards.
    EXPECT_EQ(list.TakeText(), joined);
    EXPECT_EQ(list.Count(), 0u);
    list.Add("after");
    EXPECT_EQ(list.Text(), "after\r\n");
}

TEST(UniqueStringListTest, AddingAllAtOnceKeepsWhatAddingEachInTurnKeeps)
{
    // Repeats a step apart, a few apart (inside the distance fetched ahead), far apart, of strings
    // added before the batch, and strings that differ only in case.
    std::vector<std::string> offered = {"early", "Early"};
    // Each round offers a new string, one from about i/2 earlier (a near or far repeat), every
    // seventh round one from i/3, and every hundredth an "early" or "EARLY" variant.
    for (int i = 0; i < 3000; ++i) {
        offered.push_back("filter" + std::to_string(i));
        offered.push_back("filter" + std::to_string(i / 2));
        offered.push_back("filter" + std::to_string(i % 7 == 0 ? i / 3 : i));
        if (i % 100 == 0)
            offered.push_back(i % 200 == 0 ? "early" : "EARLY");
    }
    korvane::CUniqueStringList eachInTurn("\r\n");
    for (const std::string& text : offered)
        eachInTurn.Add(text);
    // Batches are tried after 0, 1 and 40 single Adds, so AddAll must also find strings that were
    // added before it.
    for (const std::size_t before : {std::size_t{0}, std::size_t{1}, std::size_t{40}}) {
        korvane::CUniqueStringList atOnce("\r\n");
        for (std::size_t i = 0; i < before; ++i)
            atOnce.Add(offered[i]);
        atOnce.AddAll(std::vector<std::string_view>(offered.begin() + static_cast<std::ptrdiff_t>(before), offered.end()));
        EXPECT_EQ(atOnce.Text(), eachInTurn.Text()) << before << " added one by one first";
        EXPECT_EQ(atOnce.Count(), eachInTurn.Count()) << before;
    }
    korvane::CUniqueStringList empty;
    // An empty batch on a list built without a separator leaves it empty.
    empty.AddAll({});
    EXPECT_EQ(empty.Count(), 0u);
}

TEST_F(ReadingMethodsTest, AccountsAndAddresses)
{
    for (const char* folder : {"jo.smith", "mary", "mary/mary@example.com", "mary/admin", "mary/admin.x",
                               "mary/Admin.x", "mary/first.last@x.co.uk"})
        std::filesystem::create_directories(Spam() / folder);
    PutFile("stray.txt", "a file in MailPath");
    PutFile("mary/friends.txt", "a file in an account folder");
    K& object = SignedIn("admin");
    std::vector<std::string> accounts;
    // The expected order is the directory listing order of C:\Spam. Only folders count, each cut
    // at its last dot: "jo.smith" gives "jo", and "mary" stays whole because find_last_of returns
    // npos.
    for (const std::string& name : Listing("C:\\Spam"))
        if (std::filesystem::is_directory(Spam() / name))
            accounts.push_back(name.substr(0, name.find_last_of('.')) + "\r\n");
    std::string expected;
    for (const std::string& account : accounts)
        expected += account;
    EXPECT_EQ(Call(object, &K::GetAccounts), expected);
    EXPECT_NE(expected.find("jo\r\n"), std::string::npos);

    const auto addresses = CallWith(object, &K::GetEmailAddresses, "mary");
    ASSERT_TRUE(addresses.has_value());
    // mary's subfolders are listed by name, while her friends.txt file is not listed.
    for (const char* listed : {"mary@example.com\r\n", "Admin.x\r\n", "first.last@x.co.uk\r\n"})
        EXPECT_NE(addresses->find(listed), std::string::npos) << listed;
    // "admin" and "admin.x" are left out but "Admin.x" is listed, so the exclusion is
    // case-sensitive.
    EXPECT_EQ(addresses->find("admin\r\n"), std::string::npos);
    EXPECT_EQ(addresses->find("admin.x\r\n"), std::string::npos);
    EXPECT_EQ(addresses->find("friends.txt"), std::string::npos);
    // Dot names, a backslash path, an unknown account and an empty name all give an empty text,
    // not a missing result.
    for (const char* bad : {"..", ".", "mary\\admin", "nobody", ""})
        EXPECT_EQ(CallWith(object, &K::GetEmailAddresses, bad), "") << bad;
}

TEST_F(ReadingMethodsTest, AccountValues)
{
    using namespace platform::registry;
    Key key;
    ASSERT_EQ(Key::Create(RootKey::LocalMachine, std::string(korvane::config::KeyPath) + "\\Accounts\\jo", Access::ReadWrite, key),
              platform::err::Success);
    key.SetString("AlternateMailServer", "pop.example.com");
    // The password is stored scrambled and GetAltPwd returns it in plain text.
    key.SetString("AlternateMailPwd", korvane::ScrambleWhole("Secret!"));
    K& object = NewObject(); // nobody signed in: these three need no user
    EXPECT_EQ(CallWith(object, &K::GetAltServer, "jo"), "pop.example.com");
    EXPECT_EQ(CallWith(object, &K::GetAltPwd, "jo"), "Secret!");
    EXPECT_EQ(CallWith(object, &K::GetAltPwd, "mary"), "");

    // SkipScanning is read from its leading digits after optional spaces and a sign, and the rest
    // is ignored. The value then wraps to 16 bits: 65537 keeps its low bits and gives 1, 32768
    // gives -32768. A missing, empty or non-numeric value gives 0.
    const std::pair<std::optional<std::string>, std::int16_t> cases[] = {
        {"1", 1}, {" -2", -2}, {"x", 0}, {std::nullopt, 0}, {"7days", 7}, {"65537", 1}, {"32768", -32768}, {"", 0},
    };
    for (const auto& [stored, expected] : cases) {
        // Deleting first makes the missing case really have no value left from the previous round.
        key.DeleteValue("SkipScanning");
        if (stored)
            key.SetString("SkipScanning", *stored);
        Bstr user(u"jo");
        // The 99 preset shows that the method wrote every expected value, zero included.
        std::int16_t skip = 99;
        ASSERT_EQ(object.GetSkipAccount(user.Get(), Out<std::int16_t>(&skip)), S_OK);
        EXPECT_EQ(skip, expected) << stored.value_or("(missing)");
    }
}

} // namespace
