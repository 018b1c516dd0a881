// The user's settings page: the digest choice and the spam threshold, read from the account's
// values and sent through the web object for the session's own user, whatever the form names.
#include "SiteHandlerFixture.h"

using namespace sitetest;

namespace {

class SettingsPageTest : public SiteWithServiceTest {
protected:
    void SetAccountDigest(const std::string& account, const std::string& value)
    {
        using namespace platform::registry;
        Key key;
        ASSERT_EQ(Key::Create(RootKey::LocalMachine, std::string(ConfigKey) + "\\Accounts\\" + account, Access::ReadWrite, key),
                  platform::err::Success);
        ASSERT_EQ(key.SetString("Digest", value), platform::err::Success);
    }

    static bool Checked(const std::string& body, const std::string& value)
    {
        return body.find("name=\"digest\" value=\"" + value + "\" checked") != std::string::npos;
    }
};

TEST_F(SettingsPageTest, ShowsTheAccountsOwnChoiceOrTheDefault)
{
    SignInAs("jo");
    Answer page = Send("GET", "/settings");
    EXPECT_EQ(page.status, 200);
    EXPECT_TRUE(Checked(page.body, "0")) << "digests are off by default";
    SetAccountDigest("jo", "1");
    page = Send("GET", "/settings");
    EXPECT_TRUE(Checked(page.body, "1")) << page.body;
    EXPECT_FALSE(Checked(page.body, "0"));
    SetNumber("DigestDefault", 1);
    SetAccountDigest("jo", "0");
    EXPECT_TRUE(Checked(Send("GET", "/settings").body, "0"));
    EXPECT_EQ(service->Connections(), 0);
}

TEST_F(SettingsPageTest, SavingSendsTheSessionsOwnUserAndSaysWhenTheServiceDidNotStoreIt)
{
    SignInAs("jo");
    EXPECT_EQ(Post("/settings", "digest=1&UserId=mary&user=mary&id=mary").status, 303);
    const std::string sent = Received();
    EXPECT_NE(sent.find("SDG0000000013         2jo1"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("mary"), std::string::npos) << sent;
    // The scripted service answers but stores nothing: the page reads the choice back.
    EXPECT_NE(Send("GET", "/settings").body.find("did not store your choice"), std::string::npos);
    SetAccountDigest("jo", "1"); // as the service stores it
    EXPECT_EQ(Post("/settings", "digest=1").status, 303);
    EXPECT_NE(Send("GET", "/settings").body.find("will come to you"), std::string::npos);
}

TEST_F(SettingsPageTest, AChoiceOtherThanOnOrOffIsRefused)
{
    SignInAs("jo");
    for (const std::string fields : {"digest=2", "digest=", "", "digest=1%0A"})
        EXPECT_EQ(Post("/settings", fields).status, 400) << fields;
    EXPECT_EQ(service->Connections(), 0);
}

TEST_F(SettingsPageTest, TheSpamThresholdIsTheUsersOwnOrTheDefault)
{
    SignInAs("jo");
    SetText("SpamScoreDefault", "6.5");
    std::string body = Send("GET", "/settings").body;
    EXPECT_NE(body.find("name=\"spamScore\" value=\"\""), std::string::npos) << body;
    EXPECT_NE(body.find("the gateway's default, 6.5"), std::string::npos) << body;
    // Sent for the session's own user; the scripted service stores nothing, which the page says.
    EXPECT_EQ(Post("/settings", "spamScore=7&UserId=mary&id=mary").status, 303);
    const std::string sent = Received();
    EXPECT_NE(sent.find("SSC0000000015         2jo7.0"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("mary"), std::string::npos) << sent;
    EXPECT_NE(Send("GET", "/settings").body.find("did not store the spam threshold"), std::string::npos);
    // Stored as the service stores it, the read-back agrees.
    using namespace platform::registry;
    Key key;
    ASSERT_EQ(Key::Create(RootKey::LocalMachine, std::string(ConfigKey) + "\\Accounts\\jo", Access::ReadWrite, key),
              platform::err::Success);
    ASSERT_EQ(key.SetString("SpamScore", "7.0"), platform::err::Success);
    EXPECT_EQ(Post("/settings", "spamScore=7").status, 303);
    body = Send("GET", "/settings").body;
    EXPECT_NE(body.find("scoring 7.0 or more are held"), std::string::npos) << body;
    EXPECT_NE(body.find("name=\"spamScore\" value=\"7.0\""), std::string::npos) << body;
}

TEST_F(SettingsPageTest, AThresholdOutOfBoundsIsRefusedBeforeItTravels)
{
    SignInAs("jo");
    for (const std::string fields : {"spamScore=0.5", "spamScore=51", "spamScore=6.55", "spamScore=six", "spamScore=6%0A"}) {
        EXPECT_EQ(Post("/settings", fields).status, 303) << fields;
        EXPECT_NE(Send("GET", "/settings").body.find("Enter a spam threshold from 1.0 to 50.0"), std::string::npos) << fields;
    }
    EXPECT_EQ(service->Connections(), 0);
}

} // namespace
