/*
 * Tests sign-in and two helpers it relies on: NextLine's CRLF splitting and the Base64 encoder
 * with its line breaks, each checked against a table of cases. Login is driven against scripted
 * POP3 peers reached through port mapping. The checks cover the exact commands sent, the 1, 0 and
 * -2 answers, the current user left behind, and what reaches the log. Administrator sign-in is
 * checked against the stored scrambled password, and SaveAdminPwd is shown to reach the service
 * only after SetCurrentUser makes admin current.
 */
#include "../ObjectFixture.h"
#include "domain/base/Base64.h"
#include "domain/base/NextLine.h"
#include "domain/config/Scramble.h"
#include "support/ScriptedPeer.h"

using namespace platform::com;
using namespace testsupport;

namespace {

TEST(NextLineTest, Table)
{
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    };
    // Lines end only at CRLF, so a lone LF stays inside its line. A final line without CRLF is
    // still returned.
    const Case cases[] = {
        {"one\r\n\r\nlast", {"one\r\n", "\r\n", "last"}},
        {"", {}},
        {"a\r\nb\r\n", {"a\r\n", "b\r\n"}},
        {"lone\nlf\r\n", {"lone\nlf\r\n"}},
        {"\r\n", {"\r\n"}},
    };
    for (const Case& c : cases) {
        std::int32_t position = 0;
        std::vector<std::string> lines;
        // position moves past each line returned. An empty result ends the loop, which works
        // because every real line is non-empty.
        for (std::string line = korvane::NextLine(c.text, position); !line.empty(); line = korvane::NextLine(c.text, position))
            lines.push_back(line);
        EXPECT_EQ(lines, c.lines) << c.text;
        EXPECT_EQ(korvane::NextLine(c.text, position), "") << "used up";
    }
}

std::string Repeat(const std::string& text, int times)
{
    std::string repeated;
    for (int i = 0; i < times; ++i)
        repeated += text;
    return repeated;
}

TEST(Base64Test, MimeTable)
{
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"jo@example.com", "am9AZXhhbXBsZS5jb20="},
        {std::string("\xFF\x00\x80", 3), "/wCA"},
        {std::string(56, 'a'), Repeat("YWFh", 18) + "YWE="},
        {std::string(57, 'a'), Repeat("YWFh", 19) + "\r\n"},
        {std::string(58, 'a'), Repeat("YWFh", 19) + "\r\nYQ=="},
    };
    for (const auto& [bytes, encoded] : cases)
        EXPECT_EQ(korvane::EncodeBase64(bytes), encoded) << bytes.size() << " bytes";
}

PeerConversation Pop3(std::vector<std::string> replies)
{
    PeerConversation conversation{Reply("+OK POP3 ready\r\n"), false, {}, Reply("+OK\r\n")};
    for (std::string& reply : replies)
        conversation.replies.push_back(Reply(std::move(reply)));
    return conversation;
}

class LoginTest : public ObjectFixture {
protected:
    void SetUp() override
    {
        ObjectFixture::SetUp();
        SetConfigText("MailServerName", "127.0.0.1");
        SetConfigDword("Debug Mode", 1);
    }

    std::int16_t Login(korvane::KorvaneEnterprise& object, const std::u16string& user, const std::u16string& password)
    {
        Bstr userId(user), pwd(password);
        // 99 is none of Login's answers, so a call that never sets the result is caught.
        std::int16_t result = 99;
        EXPECT_EQ(object.Login(userId.Get(), pwd.Get(), Out<std::int16_t>(&result)), S_OK);
        return result;
    }

    // One sign-in against a scripted POP3 server; what the server received.
    std::string SignIn(std::vector<std::string> replies, const std::u16string& user, const std::u16string& password,
                       std::int16_t& result, korvane::KorvaneEnterprise*& object)
    {
        ScriptedPeer server({Pop3(std::move(replies))});
        MapPort(110, server.Port());
        object = &NewObject();
        result = Login(*object, user, password);
        server.Stop();
        const auto received = server.Received();
        // Only the first connection's text is returned. When no connection was made, the result is
        // "(no connection)".
        return received.empty() ? "(no connection)" : received[0];
    }
};

TEST_F(LoginTest, AdministratorWithTheDefaultPassword)
{
    // The build writes the default into korvane.ini beside the binaries.
    korvane::KorvaneEnterprise& object = NewObject();
    // The default password is accepted until AdminPwd is stored. The comparison is case-sensitive,
    // and an empty password fails.
    EXPECT_EQ(Login(object, u"admin", u"korvane"), 1);
    EXPECT_EQ(object.CurrentUserId(), "") << "the administrator sign-in sets no current user";
    EXPECT_EQ(Login(object, u"admin", u"Korvane"), 0);
    EXPECT_EQ(Login(object, u"admin", u""), 0);
    SetConfigText("AdminPwd", korvane::ScrambleWhole("n3w"));
    // A fresh instance reads the new AdminPwd, and from then on the default is refused.
    EXPECT_EQ(Login(NewObject(), u"admin", u"korvane"), 0);
    EXPECT_EQ(Login(NewObject(), u"admin", u"n3w"), 1);
}

TEST_F(LoginTest, Pop3Dialogues)
{
    struct Case {
        const char16_t* user;
        std::vector<std::string> replies;
        std::int16_t result;
        std::string received;
    };
    // A reply counts only when it starts with +OK in upper case. After -ERR or +ok to USER no PASS
    // is sent, and every dialogue ends with QUIT. The user name keeps its case, as Admin shows.
    const Case cases[] = {
        {u"jo", {"+OK\r\n", "+OK signed in\r\n"}, 1, "USER jo\r\nPASS secret\r\nQUIT\r\n"},
        {u"Admin", {"+OK\r\n", "+OK\r\n"}, 1, "USER Admin\r\nPASS secret\r\nQUIT\r\n"},
        {u"jo", {"-ERR no such user\r\n"}, 0, "USER jo\r\nQUIT\r\n"},
        {u"jo", {"+ok\r\n"}, 0, "USER jo\r\nQUIT\r\n"},
        {u"jo", {"+OK\r\n", "-ERR wrong password\r\n"}, 0, "USER jo\r\nPASS secret\r\nQUIT\r\n"},
        {u"jo", {"+OK\r\n", "+ok\r\n"}, 0, "USER jo\r\nPASS secret\r\nQUIT\r\n"},
    };
    for (const Case& c : cases) {
        std::int16_t result = 99;
        korvane::KorvaneEnterprise* object = nullptr;
        EXPECT_EQ(SignIn(c.replies, c.user, u"secret", result, object), c.received);
        EXPECT_EQ(result, c.result);
        const std::u16string user(c.user);
        // Only a successful sign-in makes the user current. The ids are ASCII, so widening them
        // back byte by byte is exact.
        EXPECT_EQ(object->CurrentUserId(), c.result == 1 ? std::string(user.begin(), user.end()) : "");
    }
    EXPECT_EQ(LogText().find("secret"), std::string::npos) << "the password never reaches the log";
    // Each log line pairs a sent value with the server's reply, and the password's value is left
    // blank.
    EXPECT_NE(LogText().find("Cur User Id = jo : +OK"), std::string::npos);
    EXPECT_NE(LogText().find("Pwd =  : +OK signed in"), std::string::npos) << "the password's place stays blank";
}

TEST_F(LoginTest, AlternateServerAndFallbackHost)
{
    ScriptedPeer alternate({Pop3({"+OK\r\n", "+OK\r\n"})}, "127.0.0.2");
    MapPort(110, alternate.Port());
    using namespace platform::registry;
    Key account;
    ASSERT_EQ(Key::Create(RootKey::LocalMachine, std::string(korvane::config::KeyPath) + "\\Accounts\\jo", Access::ReadWrite,
                          account), platform::err::Success);
    account.SetString("AlternateMailServer", "127.0.0.2");
    // The account's AlternateMailServer is dialled instead of MailServerName, and the peer sees
    // exactly one connection.
    EXPECT_EQ(Login(NewObject(), u"jo", u"pw"), 1) << "the alternate server wins over MailServerName";
    alternate.Stop();
    EXPECT_EQ(alternate.Connections(), 1);

    // Without any mail server the fallback host of korvane.ini ("localhost") is asked.
    SetConfigText("MailServerName", "");
    ScriptedPeer fallback({Pop3({"+OK\r\n", "+OK\r\n"})});
    MapPort(110, fallback.Port());
    EXPECT_EQ(Login(NewObject(), u"mary", u"pw"), 1);
    fallback.Stop();
    EXPECT_EQ(fallback.Connections(), 1);
}

TEST_F(LoginTest, UnreachableServersAndLineBreaks)
{
    std::uint16_t closedPort;
    {
        ScriptedPeer gone({Pop3({})});
        // The peer is gone once this scope ends, so its port refuses connections. -2 is the answer
        // for a server that cannot be reached or resolved.
        closedPort = gone.Port();
    }
    MapPort(110, closedPort);
    EXPECT_EQ(Login(NewObject(), u"jo", u"pw"), -2);
    SetConfigText("MailServerName", "no-such-host.invalid");
    EXPECT_EQ(Login(NewObject(), u"jo", u"pw"), -2);

    ScriptedPeer server({Pop3({"+OK\r\n", "+OK\r\n"})});
    MapPort(110, server.Port());
    SetConfigText("MailServerName", "127.0.0.1");
    // A CR or LF in the user or the password would add a further POP3 command, so Login answers 0
    // without connecting.
    EXPECT_EQ(Login(NewObject(), u"jo\r\nPASS x", u"pw"), 0);
    EXPECT_EQ(Login(NewObject(), u"jo", u"pw\nQUIT"), 0);
    server.Stop();
    EXPECT_EQ(server.Connections(), 0) << "refused before any connection";
}

TEST_F(LoginTest, AdministratorSignInSendsNoPasswordChangeUntilSetCurrentUser)
{
    SetConfigText("KorvaneServer", "127.0.0.1"); // SaveAdminPwd uses the settings that Login loaded
    korvane::KorvaneEnterprise& object = NewObject();
    EXPECT_EQ(Login(object, u"admin", u"korvane"), 1);
    ScriptedPeer service({PeerConversation{Reply("220 ready\r\n"), false, {}, Reply("+OK\r\n")}});
    MapPort(25, service.Port());
    Bstr password(u"changed");
    // The first save, with no current user, sends nothing. Only the second, after SetCurrentUser
    // makes admin current, reaches the service, which gives one connection.
    object.SaveAdminPwd(password.Get());
    Bstr admin(u"admin");
    object.SetCurrentUser(admin.Get());
    object.SaveAdminPwd(password.Get());
    service.Stop();
    EXPECT_EQ(service.Connections(), 1);
}

} // namespace
