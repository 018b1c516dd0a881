#include "../ObjectFixture.h"
#include "files/File.h"

using namespace platform::com;

namespace {

class GetMsgTest : public ObjectFixture {
protected:
    std::optional<std::string> Message(korvane::KorvaneEnterprise& object, const std::u16string& id)
    {
        Bstr messageId(id);
        // The lambda captures messageId by reference, so the Bstr must stay alive until TextResult
        // has made the call.
        return TextResult([&](auto out) { return object.GetMsg(messageId.Get(), out); });
    }
};

TEST_F(GetMsgTest, ReturnsTheWholeFileUnchanged)
{
    // Line breaks, SMTP commands and the blank line come back byte for byte.
    const std::string message = "HELO x\r\nMAIL FROM:<a@b.c>\r\nDATA\r\nSubject: s\r\n\r\nbody\r\n";
    PutFile("jo/a@b.c/m1.tmp", message);
    EXPECT_EQ(Message(SignedIn("jo"), u"m1"), message);
}

TEST_F(GetMsgTest, PieceBoundariesAndZeroBytes)
{
    struct Case {
        std::string contents;
        std::string expected;
    };
    const std::string piece(1023, 'a');
    // Traced through the zero-byte case: "ab\0cd" plus 1019 'e' fills the first 1024-byte piece,
    // which keeps "ab". The second piece "next" is kept whole, so the result is "abnext". In the
    // last case, the second piece "\0y" is cut to nothing.
    const Case cases[] = {
        {std::string(1024, 'x'), std::string(1024, 'x')},
        {std::string(1025, 'x'), std::string(1025, 'x')},
        {std::string(3000, 'x'), std::string(3000, 'x')},
        {"", ""},
        // A zero byte cuts its own piece; the next piece is read on.
        {std::string("ab\0cd", 5) + std::string(1019, 'e') + "next", "ab" + std::string("next")},
        {std::string(1024, 'x') + std::string("\0y", 2), std::string(1024, 'x')},
    };
    korvane::KorvaneEnterprise& object = SignedIn("jo");
    int row = 0;
    for (const Case& c : cases) {
        // Each case gets its own id, c0 to c5, in the same folder. The u16string widens each ASCII
        // byte.
        const std::string id = "c" + std::to_string(row++);
        PutFile("jo/a@b.c/" + id + ".tmp", c.contents);
        EXPECT_EQ(Message(object, std::u16string(id.begin(), id.end())), c.expected) << id;
    }
}

TEST_F(GetMsgTest, FirstAddressFolderInListingOrderWins)
{
    PutFile("jo/one@x.com/dup.tmp", "from one");
    PutFile("jo/two@x.com/dup.tmp", "from two");
    // The folder the listing puts first decides which copy wins, so the expectation follows the
    // listing instead of fixing an order.
    const std::string first = Listing("C:\\Spam\\jo").at(0);
    EXPECT_EQ(Message(SignedIn("jo"), u"dup"), first == "one@x.com" ? "from one" : "from two");
}

TEST_F(GetMsgTest, AdministratorReadsOnlyTheAdministratorFolder)
{
    PutFile("admin/a1.tmp", "admin's");
    PutFile("jo/a@b.c/m1.tmp", "jo's");
    korvane::KorvaneEnterprise& admin = SignedIn("admin");
    EXPECT_EQ(Message(admin, u"a1"), "admin's");
    // The administrator reads only its own folder, not jo's address folders, and jo cannot read
    // the administrator's file.
    EXPECT_EQ(Message(admin, u"m1"), "");
    EXPECT_EQ(Message(SignedIn("jo"), u"a1"), "");
}

TEST_F(GetMsgTest, IdsThatMatchNothing)
{
    PutFile("jo/a@b.c/m1.tmp", "jo's");
    PutFile("jo/m2.tmp", "in the account folder itself");
    PutFile("secret.tmp", "outside every account");
    korvane::KorvaneEnterprise& jo = SignedIn("jo");
    // Ids holding separators, dots, a drive prefix or the extension all give "", as does a file
    // lying directly in the account folder rather than in an address folder.
    for (const std::u16string id : {u"missing", u"", u".", u"..", u"..\\..\\secret", u"a@b.c\\m1", u"m2", u"m1.tmp",
                                     u"../secret", u"c:m1"})
        EXPECT_EQ(Message(jo, id), "") << std::string(id.begin(), id.end());
    // An account named ".." does not reach files at the quarantine root.
    EXPECT_EQ(Message(SignedIn(".."), u"secret"), "");
}

TEST_F(GetMsgTest, FileBeingWrittenReadsEmpty)
{
    PutFile("jo/a@b.c/m1.tmp", "jo's");
    platform::files::File writer;
    // The writer shares read and write access, yet GetMsg still returns "" for the file while it
    // is held open for writing.
    ASSERT_EQ(platform::files::File::Open("C:\\Spam\\jo\\a@b.c\\m1.tmp", platform::files::FileAccess::Write,
                                          platform::files::FileShare::ReadWrite,
                                          platform::files::FileDisposition::OpenExisting, writer),
              platform::err::Success);
    EXPECT_EQ(Message(SignedIn("jo"), u"m1"), "");
}

TEST_F(GetMsgTest, NobodySignedInGivesNoResult)
{
    PutFile("jo/a@b.c/m1.tmp", "jo's");
    // An object nobody has signed in to gives no value, which is distinct from the "" of an id
    // that matches nothing.
    EXPECT_FALSE(Message(NewObject(), u"m1").has_value());
}

TEST_F(GetMsgTest, Cp1252TextComesBackAsUnicode)
{
    // In CP1252, byte 0x80 maps to U+20AC. That mapping tells this conversion apart from a plain
    // byte-to-code-point widening, which would give U+0080.
    PutFile("jo/a@b.c/m1.tmp", "caf\xE9 \x80");
    Bstr id(u"m1");
    BSTR result = nullptr;
    // Calls GetMsg directly to see the raw BSTR, which the caller then owns and must release with
    // FreeBstr.
    ASSERT_EQ(SignedIn("jo").GetMsg(id.Get(), Out<BSTR>(&result)), S_OK);
    EXPECT_EQ(BstrView(result), u"caf\u00E9 \u20AC");
    FreeBstr(result);
}

} // namespace
