/*
 * Checks the commands the object sends to the filtering service. Each test signs a user in and
 * loads settings, maps port 25 to a scripted peer and makes one call. It then compares the
 * conversations the peer received, or the log messages. A conversation is a UID frame carrying the
 * signed-in user, the command frame and a QIT frame. The tests also cover when a command is sent
 * at all, reconnecting while no greeting comes, connection and name resolution failures, keeping
 * passwords out of the log, and reading the stored outcome of a net update.
 */
#include "../ObjectFixture.h"
#include "domain/serverlink/internal/ServerConversation.h"
#include "domain/config/Scramble.h"
#include "support/ScriptedPeer.h"

using namespace platform::com;
using namespace testsupport;

namespace {

PeerConversation Service()
{
    // Greets once and answers "+OK" to every frame of the conversation.
    return PeerConversation{Reply("220 Korvane Enterprise ready\r\n"), false, {}, Reply("+OK\r\n")};
}

class ServerCommandTest : public ObjectFixture {
protected:
    void SetUp() override
    {
        ObjectFixture::SetUp();
        SetConfigText("KorvaneServer", "127.0.0.1");
        SetConfigDword("Debug Mode", 1);
    }

    // The object with its settings loaded, so that commands without a reload of their own know
    // the filtering service's host.
    korvane::KorvaneEnterprise& Loaded(const std::string& userId)
    {
        korvane::KorvaneEnterprise& object = SignedIn(userId);
        Bstr anything(u"none");
        // Port 25 is mapped only after this call, so its traffic does not reach the peer that
        // Conversation starts later.
        object.DeleteMsg(anything.Get()); // reloads; its conversation goes nowhere yet
        return object;
    }

    // Every conversation the call holds, in order (the script serves each).
    std::vector<std::string> Conversation(std::function<void(korvane::KorvaneEnterprise&)> call, const std::string& user)
    {
        korvane::KorvaneEnterprise& object = Loaded(user);
        ScriptedPeer peer({Service()});
        MapPort(25, peer.Port());
        call(object);
        peer.Stop();
        return peer.Received();
    }

    static std::string Frames(const std::string& uid, const std::string& command)
    {
        // The UID argument carries its own length field, for example "0000000002jo".
        return "KVE 1.0UID" + uid + "\r\n" + command + "KVE 1.0QIT0000000000\r\n";
    }
};

Bstr B(const char16_t* text) { return Bstr(text); }

TEST_F(ServerCommandTest, EveryCommandSendsItsFrame)
{
    struct Case {
        const char* name;
        std::function<void(korvane::KorvaneEnterprise&)> call;
        std::string frame;
    };
    const std::string scrambled = korvane::ScrambleWhole("pw");
    const Case cases[] = {
        {"AddFriend", [](auto& o) { o.AddFriend(B(u"a@b.c").Get()); }, "KVE 1.0AFD0000000005a@b.c\r\n"},
        {"DeleteFriend", [](auto& o) { o.DeleteFriend(B(u"a@b.c").Get()); }, "KVE 1.0DFD0000000005a@b.c\r\n"},
        {"AddAcceptablePhrase", [](auto& o) { o.AddAcceptablePhrase(B(u"hi there").Get()); }, "KVE 1.0AAP0000000008hi there\r\n"},
        {"DeleteAcceptablePhrase", [](auto& o) { o.DeleteAcceptablePhrase(B(u"hi").Get()); }, "KVE 1.0DAP0000000002hi\r\n"},
        {"AddFromFilter", [](auto& o) { o.AddFromFilter(B(u"*@spam.x").Get()); }, "KVE 1.0AFF0000000008*@spam.x\r\n"},
        {"DeleteFromFilter", [](auto& o) { o.DeleteFromFilter(B(u"x").Get()); }, "KVE 1.0DFF0000000001x\r\n"},
        {"AddBodyFilter", [](auto& o) { o.AddBodyFilter(B(u"viagra").Get()); }, "KVE 1.0ABF0000000006viagra\r\n"},
        {"DeleteBodyFilter", [](auto& o) { o.DeleteBodyFilter(B(u"v").Get()); }, "KVE 1.0DBF0000000001v\r\n"},
        {"AddAccount", [](auto& o) { o.AddAccount(B(u"mary").Get()); }, "KVE 1.0AEA0000000004mary\r\n"},
        {"DeleteAccount", [](auto& o) { o.DeleteAccount(B(u"mary").Get()); }, "KVE 1.0DEA0000000004mary\r\n"},
        {"AddEmailAddress", [](auto& o) { o.AddEmailAddress(B(u"").Get(), B(u"a@b.c").Get()); }, "KVE 1.0AED0000000006\\a@b.c\r\n"},
        {"DeleteEmailAddress", [](auto& o) { o.DeleteEmailAddress(B(u"jo").Get(), B(u"a@b.c").Get()); }, "KVE 1.0DED0000000008jo\\a@b.c\r\n"},
        {"SaveServerSetting", [](auto& o) { o.SaveServerSetting(B(u"MailServerName").Get(), B(u"").Get()); }, "KVE 1.0SET0000000015MailServerName \r\n"},
        {"AddDomain", [](auto& o) { o.AddDomain(B(u"example.com").Get()); }, "KVE 1.0ADN0000000011example.com\r\n"},
        {"DeleteDomain", [](auto& o) { o.DeleteDomain(B(u"example.com").Get()); }, "KVE 1.0DDN0000000011example.com\r\n"},
        {"SaveAccountData", [](auto& o) { o.SaveAccountData(B(u"jo").Get(), B(u"").Get(), B(u"pw").Get(), -1); },
         "KVE 1.0SAD0000000036         2jo         0         2" + scrambled + "-1\r\n"},
        {"SaveDigestChoice", [](auto& o) { o.SaveDigestChoice(B(u"jo").Get(), 0); }, "KVE 1.0SDG0000000013         2jo0\r\n"},
        {"SaveSpamScore", [](auto& o) { o.SaveSpamScore(B(u"jo").Get(), B(u"6.5").Get()); }, "KVE 1.0SSC0000000015         2jo6.5\r\n"},
    };
    for (const Case& c : cases) {
        const auto received = Conversation(c.call, "jo");
        ASSERT_EQ(received.size(), 1u) << c.name;
        EXPECT_EQ(received[0], Frames("0000000002jo", c.frame)) << c.name;
    }
    // A deleted message teaches the scanner that it was spam, in a conversation of its own before
    // the deletion's.
    const auto deleted = Conversation([](auto& o) { o.DeleteMsg(B(u"1002").Get()); }, "jo");
    ASSERT_EQ(deleted.size(), 2u);
    // The learn payload is "spam " plus the id, 9 bytes for "1002", and it is held in a
    // conversation before the deletion's.
    EXPECT_EQ(deleted[0], Frames("0000000002jo", "KVE 1.0LRN0000000009spam 1002\r\n"));
    EXPECT_EQ(deleted[1], Frames("0000000002jo", "KVE 1.0DEL00000000041002\r\n"));
    BSTR outcome = nullptr;
    // The outcome is a string the call allocates, freed here once the call returns.
    const auto net = Conversation([&](auto& o) { o.SilentNetUpdate(Out<BSTR>(&outcome)); }, "jo");
    FreeBstr(outcome);
    ASSERT_EQ(net.size(), 1u);
    EXPECT_EQ(net[0], Frames("0000000002jo", "KVE 1.0SLU0000000000\r\n"));
    const auto admin = Conversation([](auto& o) { o.SaveAdminPwd(B(u"pw").Get()); }, "admin");
    ASSERT_EQ(admin.size(), 1u);
    // Only the user "admin" gets this frame; the length 2 counts the plain password.
    EXPECT_EQ(admin[0], Frames("0000000005admin", "KVE 1.0SAP0000000002" + scrambled + "\r\n"));
}

TEST_F(ServerCommandTest, SendConditions)
{
    // Per-user commands need a user; SaveAdminPwd needs exactly "admin"; the rest always go.
    EXPECT_TRUE(Conversation([](auto& o) { o.AddFriend(B(u"a@b.c").Get()); }, "").empty());
    EXPECT_TRUE(Conversation([](auto& o) { o.AddEmailAddress(B(u"jo").Get(), B(u"a").Get()); }, "").empty());
    EXPECT_TRUE(Conversation([](auto& o) { o.SaveDigestChoice(B(u"jo").Get(), 1); }, "").empty());
    EXPECT_TRUE(Conversation([](auto& o) { o.SaveSpamScore(B(u"jo").Get(), B(u"7").Get()); }, "").empty());
    // The name must match "admin" exactly, so "Admin" sends nothing.
    EXPECT_TRUE(Conversation([](auto& o) { o.SaveAdminPwd(B(u"pw").Get()); }, "Admin").empty());
    EXPECT_TRUE(Conversation([](auto& o) { o.SaveAdminPwd(B(u"pw").Get()); }, "jo").empty());
    // 256 bytes is one over the limit; 255 below is still sent, and the log records why the longer
    // one was not.
    EXPECT_TRUE(Conversation([](auto& o) { o.SaveAdminPwd(B(std::u16string(256, u'p').c_str()).Get()); }, "admin").empty());
    // Nobody signed in: the deletion goes as ever, with nothing to teach.
    const auto nobody = Conversation([](auto& o) { o.DeleteMsg(B(u"7").Get()); }, "");
    ASSERT_EQ(nobody.size(), 1u);
    // With no user the UID payload is empty, and only the deletion frame follows.
    EXPECT_EQ(nobody[0], Frames("0000000000", "KVE 1.0DEL00000000017\r\n"));
    const auto longest = Conversation([](auto& o) { o.SaveAdminPwd(B(std::u16string(255, u'p').c_str()).Get()); }, "admin");
    EXPECT_EQ(longest.size(), 1u);
    bool logged = false;
    for (const std::string& message : LogMessages())
        logged |= message == "new administrator password longer than 255 bytes - not sent";
    EXPECT_TRUE(logged);
}

TEST_F(ServerCommandTest, ConversationLog)
{
    korvane::KorvaneEnterprise& object = Loaded("jo");
    // Removing quill.txt before the call is what lets the expected list below begin at this call's
    // connection.
    std::filesystem::remove(prefix.Path() / "drive_c" / "quill.txt");
    ScriptedPeer peer({Service()});
    MapPort(25, peer.Port());
    object.AddFriend(B(u"a@b.c").Get());
    const std::vector<std::string> expected = {
        "connecting to :127.0.0.1",
        "back from connect",
        "connected - waiting to receive response",
        "received: 220 Korvane Enterprise ready\r\n",
        "sending: KVE 1.0UID0000000002jo\r\n",
        "waiting",
        "received: +OK\r\n",
        "sending: KVE 1.0AFD0000000005a@b.c\r\n",
        "received: +OK\r\n",
        "sending: KVE 1.0QIT0000000000\r\n",
        "received: +OK\r\n",
        "done",
    };
    EXPECT_EQ(LogMessages(), expected);
}

TEST_F(ServerCommandTest, ReconnectsWhileNoGreetingComesAndGivesUp)
{
    korvane::KorvaneEnterprise& object = Loaded("jo");
    // Two connections closed at once, then a proper service.
    ScriptedPeer peer({PeerConversation{std::nullopt, true, {}, {}}, PeerConversation{std::nullopt, true, {}, {}}, Service()});
    MapPort(25, peer.Port());
    std::filesystem::remove(prefix.Path() / "drive_c" / "quill.txt");
    object.AddFriend(B(u"a@b.c").Get());
    peer.Stop();
    const auto received = peer.Received();
    ASSERT_EQ(received.size(), 3u);
    // The frames go only over the connection that got a greeting.
    EXPECT_EQ(received[2], Frames("0000000002jo", "KVE 1.0AFD0000000005a@b.c\r\n"));
    const auto log = LogMessages();
    EXPECT_EQ(std::count(log.begin(), log.end(), "no response"), 2);
    EXPECT_EQ(std::count(log.begin(), log.end(), "reconnecting"), 2);
    EXPECT_EQ(log.back(), "done");

    ScriptedPeer mute({PeerConversation{std::nullopt, true, {}, {}}});
    MapPort(25, mute.Port());
    std::filesystem::remove(prefix.Path() / "drive_c" / "quill.txt");
    object.AddFriend(B(u"a@b.c").Get());
    mute.Stop();
    // Each attempt is a connection, and the waits between them are one fewer than the attempts.
    EXPECT_EQ(mute.Connections(), korvane::GreetingAttempts);
    const auto gaveUp = LogMessages();
    EXPECT_EQ(std::count(gaveUp.begin(), gaveUp.end(), "reconnecting"), korvane::GreetingAttempts - 1);
    // The final message names 3 attempts, the value this test expects from GreetingAttempts.
    EXPECT_EQ(gaveUp.back(), "giving up after 3 attempts without a greeting - command not sent");
}

TEST_F(ServerCommandTest, RefusedConnectionEndsWithoutDone)
{
    korvane::KorvaneEnterprise& object = Loaded("jo");
    std::uint16_t closedPort;
    {
        // The peer is destroyed when this scope ends, so nothing listens on its port any longer.
        ScriptedPeer gone({Service()});
        closedPort = gone.Port();
    }
    MapPort(25, closedPort);
    std::filesystem::remove(prefix.Path() / "drive_c" / "quill.txt");
    object.AddFriend(B(u"a@b.c").Get());
    // A refused connect stops after "back from connect", with neither the greeting wait nor
    // "done".
    EXPECT_EQ(LogMessages(), (std::vector<std::string>{"connecting to :127.0.0.1", "back from connect"}));
}

TEST_F(ServerCommandTest, UnresolvableHostSendsNothing)
{
    SetConfigText("KorvaneServer", "no-such-host.invalid");
    korvane::KorvaneEnterprise& object = SignedIn("jo");
    object.AddFriend(B(u"a@b.c").Get());
    EXPECT_EQ(LogMessages(),
              (std::vector<std::string>{"cannot resolve the filtering service host \"no-such-host.invalid\" - command not sent"}));
}

TEST_F(ServerCommandTest, PasswordsNeverReachTheLog)
{
    const std::string password = "Tr0ub4dor&3";
    const std::u16string wide(password.begin(), password.end());
    Conversation([&](auto& o) { o.SaveAdminPwd(B(wide.c_str()).Get()); }, "admin");
    Conversation([&](auto& o) { o.SaveAccountData(B(u"jo").Get(), B(u"pop.x").Get(), B(wide.c_str()).Get(), 0); }, "jo");
    const std::string log = LogText();
    ASSERT_NE(log.find("KVE 1.0SAP"), std::string::npos);
    ASSERT_NE(log.find("KVE 1.0SAD"), std::string::npos);
    // Neither the plain password nor its scrambled form may appear in the log, although both
    // frames are logged.
    EXPECT_EQ(log.find(password), std::string::npos);
    EXPECT_EQ(log.find(korvane::ScrambleWhole(password)), std::string::npos);
}

// A setting whose name holds "Password" (in any case) is logged by its name alone; others whole.
TEST_F(ServerCommandTest, APasswordSettingIsLoggedByItsNameAlone)
{
    const std::string secret = "s3cr3t-Value";
    const std::u16string wide(secret.begin(), secret.end());
    struct Case {
        const char16_t* name;
        std::string logged;
    } cases[] = {
        {u"Password", "sending: KVE 1.0SET0000000021Password\r\n"},
        {u"MailPassword", "sending: KVE 1.0SET0000000025MailPassword\r\n"},
        {u"ldappassword", "sending: KVE 1.0SET0000000025ldappassword\r\n"},
        {u"MailServerName", "sending: KVE 1.0SET0000000027MailServerName " + secret + "\r\n"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(prefix.Path() / "drive_c" / "quill.txt");
        const auto received = Conversation([&](auto& o) { o.SaveServerSetting(B(c.name).Get(), B(wide.c_str()).Get()); }, "admin");
        ASSERT_EQ(received.size(), 1u);
        EXPECT_NE(received[0].find(secret + "\r\n"), std::string::npos) << "the service still gets the value";
        const auto log = LogMessages();
        EXPECT_NE(std::find(log.begin(), log.end(), c.logged), log.end()) << c.logged;
        // Only for the cases whose logged line leaves the secret out is the whole log checked for
        // it.
        if (c.logged.find(secret) == std::string::npos) {
            EXPECT_EQ(LogText().find(secret), std::string::npos);
        }
    }
}

TEST_F(ServerCommandTest, NetUpdateOutcome)
{
    struct Case {
        std::optional<std::string> stored;
        std::string expected;
    };
    const Case cases[] = {
        {std::nullopt, ""},
        {"Update failed: no connection", "Update failed: no connection"},
        {std::string(1023, 'e'), std::string(1023, 'e')},
        {std::string(1500, 'e'), std::string(1023, 'e')},
    };
    for (const Case& c : cases) {
        using namespace platform::registry;
        Key key;
        ASSERT_EQ(Key::Create(RootKey::LocalMachine, korvane::config::KeyPath, Access::ReadWrite, key), platform::err::Success);
        key.DeleteValue("NetUpdateError");
        if (c.stored)
            key.SetString("NetUpdateError", *c.stored);
        korvane::KorvaneEnterprise& object = NewObject();
        EXPECT_EQ(TextResult([&](auto out) { return object.SilentNetUpdate(out); }), c.expected);
    }
}

} // namespace
