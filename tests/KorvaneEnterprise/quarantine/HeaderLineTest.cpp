/*
 * Tests the text that GetHeaders, GetHeadersByNum and GetHeaderByMsgId build: one line per
 * message, each field a length in three or more digits followed by its bytes, in the order sender,
 * address folder, subject, message id and date. ScanMessageHead is checked directly on head text,
 * AddressOf on paths, and the 1-based position ranges of GetHeadersByNum on five messages. Unlike
 * the cache tests, Headers here does not call Refresh.
 */
#include "../ObjectFixture.h"
#include "files/File.h"
#include "domain/quarantine/HeaderLine.h"

using namespace platform::com;

namespace {

class HeaderLineTest : public ObjectFixture {
protected:
    std::string Headers(korvane::KorvaneEnterprise& object)
    {
        return TextResult([&](auto out) { return object.GetHeaders(out); }).value_or("(no result)");
    }
    std::string ByNum(korvane::KorvaneEnterprise& object, std::int32_t start, std::int32_t end)
    {
        return TextResult([&](auto out) { return object.GetHeadersByNum(start, end, out); }).value_or("(no result)");
    }
};

TEST_F(HeaderLineTest, ExactBytes)
{
    PutFile("jo/a@b.c/m1.tmp", "MAIL FROM:<jo>\r\nSubject: Hi\r\n\r\nbody\r\n");
    EXPECT_EQ(Headers(SignedIn("jo")), std::string("002jo005a@b.c003 Hi002m1017") + StampText);
}

TEST(ScanMessageHeadTest, Table)
{
    struct Case {
        std::string head;
        std::string sender;
        std::string subject;
    };
    // In these cases, keywords match in any letter case, brackets and blanks around the sender are
    // dropped while text after the bracket is kept, and a line with no colon keeps the whole line.
    // Only lines ending in CR LF count, and a lone CR is dropped from within a line. With the
    // sender line first, the first Subject line wins; with both Subject lines before it, the
    // second one does.
    const Case cases[] = {
        {"MAIL FROM:<jo@x.com> SIZE=100\r\nSubject: s\r\n", "jo@x.com SIZE=100", " s"},
        {"mail from: < jo@x.com >\r\nsubject:plain\r\n", "jo@x.com", "plain"},
        {"MAIL FROM\r\nSUBJECT\r\n", "MAIL FROM", "SUBJECT"},
        {"MAIL FROM:<a>\r\nSubject: one\r\nSubject: two\r\n", "a", " one"},
        {"Subject: one\r\nSubject: two\r\nMAIL FROM:<a>\r\n", "a", " two"},
        {"MAIL FROM:<a>\r\nSubject: cut", "a", ""},
        {"MAIL FROM:<a>\nSubject: lone line feeds\n", "", ""},
        {"MAIL FRO:<a>\r\nSubjec: x\r\n", "", ""},
        {"MAIL FROM:<a>\rx\r\nSubject: a\rb\r\n", "ax", " ab"},
        {"no line breaks at all", "", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        const korvane::MessageHead head = korvane::ScanMessageHead(c.head);
        EXPECT_EQ(head.sender, c.sender) << c.head;
        EXPECT_EQ(head.subject, c.subject) << c.head;
    }
}

TEST_F(HeaderLineTest, SubjectsOf200BytesOrMoreAreCut)
{
    // A subject of 199 bytes with its blank is kept whole. From 200 bytes on, it keeps the first
    // 200 and gains "...": the 900-byte subject becomes " " plus 199 's' plus "...".
    PutMessage("jo/a@b.c/s199.tmp", "x", std::string(198, 's'));  // 199 with the blank
    PutMessage("jo/a@b.c/s200.tmp", "x", std::string(199, 's'));  // 200 with the blank
    PutMessage("jo/a@b.c/s900.tmp", "x", std::string(899, 's'));
    korvane::KorvaneEnterprise& object = SignedIn("jo");
    for (const HeaderFields& line : DecodeHeaderLines(Headers(object))) {
        if (line.messageId == "s199")
            EXPECT_EQ(line.subject, " " + std::string(198, 's'));
        else
            EXPECT_EQ(line.subject, " " + std::string(199, 's') + "...") << line.messageId;
    }
}

TEST_F(HeaderLineTest, DamagedFiles)
{
    // Without CR LF neither field is found, yet the file still gets a line with empty fields.
    PutFile("jo/a@b.c/nocrlf.tmp", "MAIL FROM:<a> Subject: b");
    // 3070 bytes and a CR LF put the header lines past the first 3072 bytes, where they are not
    // found.
    PutFile("jo/a@b.c/late.tmp", std::string(3070, 'x') + "\r\nMAIL FROM:<a>\r\nSubject: b\r\n");
    // The first piece of 1023 bytes is cut at its zero byte; the second piece goes on where the file does.
    PutFile("jo/a@b.c/nul.tmp", std::string("MAIL FROM:<a>") + '\0' + std::string(1023 - 14, 'z') +
                                    "\r\nSubject: after the nul piece\r\ntail");
    korvane::KorvaneEnterprise& object = SignedIn("jo");
    const auto lines = DecodeHeaderLines(Headers(object));
    ASSERT_EQ(lines.size(), 3u);
    for (const HeaderFields& line : lines) {
        EXPECT_EQ(line.address, "a@b.c");
        EXPECT_EQ(line.date, StampText);
        if (line.messageId == "nul") {
            EXPECT_EQ(line.sender, "a");
            EXPECT_EQ(line.subject, " after the nul piece");
        } else {
            EXPECT_EQ(line.sender, "") << line.messageId;
            EXPECT_EQ(line.subject, "") << line.messageId;
        }
    }
}

TEST_F(HeaderLineTest, ASenderOf1000BytesGetsFourDigits)
{
    PutFile("jo/a@b.c/big.tmp", "MAIL FROM:<" + std::string(1000, 's') + ">\r\nSubject: x\r\n");
    // A 1000-byte sender needs four digits, so its length is written as "1000".
    EXPECT_EQ(Headers(SignedIn("jo")).substr(0, 1004), "1000" + std::string(1000, 's'));
}

TEST_F(HeaderLineTest, AdministratorMessagesHaveNoAddress)
{
    PutMessage("admin/a1.tmp", "boss@x.com", "Report");
    // The administrator's line has an empty address field, written "000".
    EXPECT_EQ(Headers(SignedIn("admin")), std::string("010boss@x.com000007 Report002a1017") + StampText);
}

TEST_F(HeaderLineTest, AddressComesFromThePathsStructure)
{
    // The quarantine root itself holds "jo\": the address is still the folder that holds the file.
    SetConfigText("MailPath", "C:\\jo\\Spam\\");
    const auto path = prefix.Path() / "drive_c" / "jo" / "Spam" / "jo" / "a@b.c" / "m1.tmp";
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << "MAIL FROM:<x>\r\n";
    const auto lines = DecodeHeaderLines(Headers(SignedIn("jo")));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].address, "a@b.c");
    // AddressOf gives the folder between the account folder and the file. It gives "" for a file
    // directly in the account folder and for a path outside it.
    EXPECT_EQ(korvane::AddressOf("C:\\jo\\Spam\\jo\\a@b.c\\m1.tmp", "C:\\jo\\Spam\\jo"), "a@b.c");
    EXPECT_EQ(korvane::AddressOf("C:\\Spam\\admin\\m1.tmp", "C:\\Spam\\admin"), "");
    EXPECT_EQ(korvane::AddressOf("C:\\Other\\jo\\a@b.c\\m1.tmp", "C:\\Spam\\jo"), "");
}

TEST_F(HeaderLineTest, PositionRanges)
{
    // Five messages in one folder; GetHeaders gives their listing order, which the cases index
    // into.
    for (const char* id : {"m1", "m2", "m3", "m4", "m5"})
        PutMessage(std::string("jo/a@b.c/") + id + ".tmp");
    korvane::KorvaneEnterprise& object = SignedIn("jo");
    std::vector<std::string> order;
    for (const HeaderFields& line : DecodeHeaderLines(Headers(object)))
        order.push_back(line.messageId);
    ASSERT_EQ(order.size(), 5u);
    struct Case {
        std::int32_t start, end;
        std::vector<std::size_t> positions;
    };
    // Positions are 1-based and inclusive. An end past the count is cut to 5, a start below 1 is
    // cut to 1, and a start after the end, 0..0 or a range past the end gives nothing. The full
    // int range gives all lines without overflow; its lowest value is written as -2147483647 - 1
    // because 2147483648 does not fit in an int.
    const Case cases[] = {
        {2, 3, {2, 3}}, {4, 9, {4, 5}}, {3, 2, {}}, {-5, 1, {1}}, {0, 0, {}}, {1, 5, {1, 2, 3, 4, 5}}, {6, 9, {}},
        {-2147483647 - 1, 2147483647, {1, 2, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> expected;
        for (std::size_t position : c.positions)
            expected.push_back(order[position - 1]);
        std::vector<std::string> got;
        for (const HeaderFields& line : DecodeHeaderLines(ByNum(object, c.start, c.end)))
            got.push_back(line.messageId);
        EXPECT_EQ(got, expected) << c.start << ".." << c.end;
    }
}

TEST_F(HeaderLineTest, FileBeingWrittenIsLeftOut)
{
    PutMessage("jo/first@x.com/dup.tmp", "first@x.com");
    PutMessage("jo/second@x.com/dup.tmp", "second@x.com");
    korvane::KorvaneEnterprise& object = SignedIn("jo");
    const std::vector<std::string> folders = Listing("C:\\Spam\\jo");
    ASSERT_EQ(folders.size(), 2u);

    // The filtering service still writes the copy in the folder that lists first.
    platform::files::File writer;
    // While the first listed copy is held open for writing, both GetHeaders and GetHeaderByMsgId
    // skip it and use the copy in the second folder.
    ASSERT_EQ(platform::files::File::Open("C:\\Spam\\jo\\" + folders[0] + "\\dup.tmp", platform::files::FileAccess::Write,
                                          platform::files::FileShare::ReadWrite,
                                          platform::files::FileDisposition::OpenExisting, writer),
              platform::err::Success);
    const auto lines = DecodeHeaderLines(Headers(object));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].address, folders[1]);
    Bstr id(u"dup");
    // Dereferencing the optional assumes the signed-in object always gives a result.
    const auto byId = DecodeHeaderLines(*TextResult([&](auto out) { return object.GetHeaderByMsgId(id.Get(), out); }));
    ASSERT_EQ(byId.size(), 1u);
    EXPECT_EQ(byId[0].address, folders[1]);
    writer.Close();
    const auto again = DecodeHeaderLines(*TextResult([&](auto out) { return object.GetHeaderByMsgId(id.Get(), out); }));
    ASSERT_EQ(again.size(), 1u);
    // Once the writer has closed, the first listed folder's copy wins again.
    EXPECT_EQ(again[0].address, folders[0]);
}

TEST_F(HeaderLineTest, HeaderByMessageId)
{
    PutMessage("jo/a@b.c/m1.tmp", "s@x.com", "One");
    PutMessage("admin/a1.tmp", "boss@x.com", "Admin");
    PutMessage("mary/a@b.c/other.tmp");
    auto byId = [&](korvane::KorvaneEnterprise& object, const std::u16string& id) {
        Bstr messageId(id);
        return TextResult([&](auto out) { return object.GetHeaderByMsgId(messageId.Get(), out); });
    };
    korvane::KorvaneEnterprise& jo = SignedIn("jo");
    EXPECT_EQ(byId(jo, u"m1"), std::string("007s@x.com005a@b.c004 One002m1017") + StampText);
    // Ids from another account, path forms, the extension and a wildcard all give "".
    for (const std::u16string id : {u"missing", u"other", u"", u"..", u"a@b.c\\m1", u"m1.tmp", u"m*"})
        EXPECT_EQ(byId(jo, id), "") << std::string(id.begin(), id.end());
    korvane::KorvaneEnterprise& admin = SignedIn("admin");
    EXPECT_EQ(DecodeHeaderLines(*byId(admin, u"a1")).at(0).subject, " Admin");
    EXPECT_EQ(byId(admin, u"m1"), "");
    // An object nobody has signed in to gives no value, not "".
    EXPECT_FALSE(byId(NewObject(), u"m1").has_value());
}

} // namespace
