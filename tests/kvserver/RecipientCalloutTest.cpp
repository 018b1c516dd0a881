#include "mail/RecipientCallout.h"
#include "domain/config/ConfigKeyNames.h"
#include "registry/Registry.h"
#include "support/ScriptedPeer.h"
#include "support/TempPrefix.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

using namespace platform::registry;
using namespace testsupport;
using namespace std::chrono_literals;

namespace {

PeerConversation Answering(const std::string& rcptReply)
{
    return PeerConversation{Reply("220 mail.test\r\n"), false,
                            {Reply("250 hi\r\n"), Reply("250 ok\r\n"), Reply(rcptReply), Reply("221 bye\r\n")}, std::nullopt};
}

// The reply as the client hears it.
std::string Said(const kvserver::SmtpReply& reply) { return kvserver::ReplyText(reply, "gateway.test"); }

class RecipientCalloutTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Key config, domains;
        ASSERT_EQ(Key::Create(RootKey::LocalMachine, korvane::config::KeyPath, Access::ReadWrite, config), platform::err::Success);
        config.SetString(korvane::config::MailServerName, "127.0.0.2");
        ASSERT_EQ(Key::Create(RootKey::LocalMachine, std::string(korvane::config::KeyPath) + "\\Domains", Access::ReadWrite, domains),
                  platform::err::Success);
        domains.SetString("example.com", "");
    }

    void MapSmtpPort(std::uint16_t port)
    {
        Key ports;
        ASSERT_EQ(Key::Create(RootKey::LocalMachine, "Software\\Korvane\\Platform\\Ports", Access::ReadWrite, ports), platform::err::Success);
        ASSERT_EQ(ports.SetDword("25", port), platform::err::Success);
    }

    TempPrefix prefix;
    in_addr own{htonl(INADDR_LOOPBACK)};
};

// The mail server's word decides and is remembered (without case); other domains are refused
// without asking; an unreachable server makes 451, which is not remembered.
TEST_F(RecipientCalloutTest, TheMailServerDecidesAndIsRemembered)
{
    ScriptedPeer server({Answering("250 ok\r\n"), Answering("550 no such user\r\n")}, "127.0.0.2");
    MapSmtpPort(server.Port());
    kvserver::RecipientCallout callout(600s, "gateway.test", own, 1);
    // Only what needs no question is answered at once (by the connection loop, not a worker).
    EXPECT_FALSE(callout.Knows("jo@example.com"));
    EXPECT_TRUE(callout.Knows("jo@elsewhere.test"));
    EXPECT_TRUE(Said(callout.Reply("jo@example.com")).starts_with("250 "));
    EXPECT_TRUE(callout.Knows("Jo@example.com"));
    EXPECT_TRUE(Said(callout.Reply("JO@Example.com")).starts_with("250 "));
    EXPECT_TRUE(Said(callout.Reply("ghost@example.com")).starts_with("550 "));
    EXPECT_TRUE(Said(callout.Reply("jo@elsewhere.test")).starts_with("550 5.7.1"));
    server.Stop();
    ASSERT_EQ(server.Received().size(), 2u);
    EXPECT_EQ(server.Received()[0], "HELO gateway.test\r\nMAIL FROM:<>\r\nRCPT TO:<jo@example.com>\r\nQUIT\r\n");

    MapSmtpPort(1); // nobody listens
    EXPECT_TRUE(Said(callout.Reply("jo@example.com")).starts_with("250 ")); // still remembered
    EXPECT_TRUE(Said(callout.Reply("al@example.com")).starts_with("451 "));
    EXPECT_FALSE(callout.Knows("al@example.com")); // a 451 is not kept
}

TEST_F(RecipientCalloutTest, AnswersAreForgottenAfterTheCacheTime)
{
    ScriptedPeer server({Answering("250 ok\r\n"), Answering("550 gone\r\n")}, "127.0.0.2");
    MapSmtpPort(server.Port());
    kvserver::RecipientCallout callout(0s, "gateway.test", own, 1);
    EXPECT_TRUE(Said(callout.Reply("jo@example.com")).starts_with("250 "));
    EXPECT_FALSE(callout.Knows("jo@example.com"));
    EXPECT_TRUE(Said(callout.Reply("jo@example.com")).starts_with("550 "));
}

} // namespace

namespace {

// Random recipients, each answered, leave no more answers kept than the bound (the oldest go
// first), and answers past their time go as the next one comes.
TEST_F(RecipientCalloutTest, RandomRecipientsLeaveTheCacheBounded)
{
    ScriptedPeer server({Answering("550 no such user\r\n")}, "127.0.0.2");
    MapSmtpPort(server.Port());
    kvserver::RecipientCallout callout(600s, "gateway.test", own, 1, 3);
    kvserver::RecipientCallout brief(0s, "gateway.test", own, 1, 3);
    for (int i = 0; i < 12; ++i) {
        const std::string recipient = "r" + std::to_string(i) + "@example.com";
        EXPECT_TRUE(Said(callout.Reply(recipient)).starts_with("550 ")) << recipient;
        EXPECT_TRUE(Said(brief.Reply(recipient)).starts_with("550 ")) << recipient;
        EXPECT_LE(callout.Kept(), 3u) << recipient;
        EXPECT_EQ(brief.Kept(), 0u) << recipient;
    }
    EXPECT_TRUE(callout.Knows("r11@example.com"));
    EXPECT_TRUE(callout.Knows("R9@example.com"));
    EXPECT_FALSE(callout.Knows("r8@example.com"));
}

} // namespace
