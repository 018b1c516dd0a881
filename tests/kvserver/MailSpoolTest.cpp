#include "mail/MailSpool.h"
#include "domain/config/ConfigKeyNames.h"
#include "domain/config/Scramble.h"
#include "registry/Registry.h"
#include "support/ScriptedPeer.h"
#include "support/TempPrefix.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <thread>

using namespace platform::registry;
using namespace testsupport;
using namespace std::chrono_literals;

namespace {

PeerReply Line(std::string text) { return Reply(std::move(text)); }

// A mail server that takes a message for two recipients.
PeerConversation Accepting()
{
    return PeerConversation{Line("220 mail.test\r\n"), false,
                            {Line("250 hi\r\n"), Line("250 ok\r\n"), Line("250 ok\r\n"), Line("250 ok\r\n"), Line("354 go on\r\n"),
                             Line("250 queued\r\n"), Line("221 bye\r\n")},
                            std::nullopt, true};
}

class MailSpoolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(Key::Create(RootKey::LocalMachine, korvane::config::KeyPath, Access::ReadWrite, config), platform::err::Success);
        config.SetString(korvane::config::MailServerName, "127.0.0.2");
        settings.firstPause = 100ms;
        settings.hostName = "gateway.test";
        settings.ownAddress.s_addr = htonl(INADDR_LOOPBACK);
        settings.ownPort = 1;
    }

    void MapSmtpPort(std::uint16_t port)
    {
        Key ports;
        ASSERT_EQ(Key::Create(RootKey::LocalMachine, "Software\\Korvane\\Platform\\Ports", Access::ReadWrite, ports), platform::err::Success);
        ASSERT_EQ(ports.SetDword("25", port), platform::err::Success);
    }

    std::filesystem::path Folder() const { return prefix.Path() / "spool"; }

    std::size_t Spooled() const
    {
        std::size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(Folder()))
            count += entry.path().extension() == ".msg";
        return count;
    }

    // Waits until the peer has had `connections` conversations that ended with QUIT.
    static bool Delivered(const ScriptedPeer& peer, std::size_t count)
    {
        for (int i = 0; i < 100; ++i) {
            std::size_t done = 0;
            for (const std::string& text : peer.Received())
                done += text.find("QUIT\r\n") != std::string::npos;
            if (done >= count)
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    TempPrefix prefix;
    Key config;
    kvserver::RelaySettings settings;
    const kvserver::GoodMail mail{"a@b.test", {"jo@example.com", "al@example.com"}, "Subject: hi\r\n\r\n..dot\r\n"};
};

TEST_F(MailSpoolTest, RelaysAsItTravelledAndEmptiesTheSpool)
{
    ScriptedPeer server({Accepting()}, "127.0.0.2");
    MapSmtpPort(server.Port());
    kvserver::MailSpool spool(Folder(), settings);
    ASSERT_TRUE(spool.Start());
    ASSERT_TRUE(spool.Keep(mail).has_value());
    ASSERT_TRUE(Delivered(server, 1));
    spool.Stop();
    EXPECT_EQ(server.Received().at(0), "HELO gateway.test\r\nMAIL FROM:<a@b.test>\r\nRCPT TO:<jo@example.com>\r\n"
                                       "RCPT TO:<al@example.com>\r\nDATA\r\nSubject: hi\r\n\r\n..dot\r\n.\r\nQUIT\r\n");
    EXPECT_EQ(Spooled(), 0u);
    EXPECT_EQ(std::filesystem::status(Folder()).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);
}

TEST_F(MailSpoolTest, SignsInWithAuthLoginWhenAUserNameIsSet)
{
    config.SetString(korvane::config::UserName, "gateway");
    config.SetString(korvane::config::Password, korvane::ScrambleWhole("pw"));
    ScriptedPeer server({PeerConversation{Line("220 mail.test\r\n"), false,
                                          {Line("250 hi\r\n"), Line("334 VXNlcm5hbWU6\r\n"), Line("334 UGFzc3dvcmQ6\r\n"), Line("235 ok\r\n"),
                                           Line("250 ok\r\n"), Line("250 ok\r\n"), Line("250 ok\r\n"), Line("354 go on\r\n"),
                                           Line("250 queued\r\n"), Line("221 bye\r\n")},
                                          std::nullopt, true}},
                        "127.0.0.2");
    MapSmtpPort(server.Port());
    kvserver::MailSpool spool(Folder(), settings);
    ASSERT_TRUE(spool.Start());
    spool.Keep(mail);
    ASSERT_TRUE(Delivered(server, 1));
    spool.Stop();
    EXPECT_TRUE(server.Received().at(0).starts_with("HELO gateway.test\r\nAUTH LOGIN\r\nZ2F0ZXdheQ==\r\ncHc=\r\nMAIL FROM:<a@b.test>\r\n"));
    EXPECT_EQ(Spooled(), 0u);
}

// Down at first: the message stays spooled, also across a restart, and goes once the server is up.
TEST_F(MailSpoolTest, AServerThatIsDownGetsTheMailWhenItComesBack)
{
    MapSmtpPort(1); // nothing listens there
    {
        kvserver::MailSpool spool(Folder(), settings);
        ASSERT_TRUE(spool.Start());
        ASSERT_TRUE(spool.Keep(mail).has_value());
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(Spooled(), 1u);
    }
    ScriptedPeer server({Accepting()}, "127.0.0.2");
    MapSmtpPort(server.Port());
    kvserver::MailSpool restarted(Folder(), settings);
    ASSERT_TRUE(restarted.Start());
    ASSERT_TRUE(Delivered(server, 1));
    restarted.Stop();
    EXPECT_EQ(Spooled(), 0u);
}

// A permanent refusal goes back to the sender from the null sender; a bounce is never bounced.
TEST_F(MailSpoolTest, APermanentRefusalIsBouncedToTheSender)
{
    ScriptedPeer server({PeerConversation{Line("220 mail.test\r\n"), false, {Line("250 hi\r\n"), Line("250 ok\r\n"), Line("550 no such user\r\n")},
                                          Line("250 ok\r\n"), true},
                         PeerConversation{Line("220 mail.test\r\n"), false, {Line("250 hi\r\n"), Line("550 no\r\n")}, Line("250 ok\r\n"), true}},
                        "127.0.0.2");
    MapSmtpPort(server.Port());
    kvserver::MailSpool spool(Folder(), settings);
    ASSERT_TRUE(spool.Start());
    spool.Keep(mail);
    ASSERT_TRUE(Delivered(server, 2));
    std::this_thread::sleep_for(300ms);
    spool.Stop();
    const auto received = server.Received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_TRUE(received[1].starts_with("HELO gateway.test\r\nMAIL FROM:<>\r\n")) << received[1];
    EXPECT_EQ(Spooled(), 0u); // the bounce, refused too, is dropped rather than bounced
}

TEST_F(MailSpoolTest, AMailServerThatIsThisGatewayIsRefused)
{
    ScriptedPeer server({Accepting()}, "127.0.0.1");
    MapSmtpPort(server.Port());
    config.SetString(korvane::config::MailServerName, "127.0.0.1");
    settings.ownPort = server.Port();
    kvserver::MailSpool spool(Folder(), settings);
    ASSERT_TRUE(spool.Start());
    spool.Keep(mail);
    std::this_thread::sleep_for(400ms);
    spool.Stop();
    EXPECT_EQ(server.Connections(), 0);
    EXPECT_EQ(Spooled(), 1u);
}

} // namespace
