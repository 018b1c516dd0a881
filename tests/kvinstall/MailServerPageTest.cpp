/*
 * Tests the page that collects the server and mail-server names, their looked-up addresses, and
 * the relay user name and password. Edit 1000 holds the server name and 1005 its address, 1001 the
 * mail server and 1006 its address, and 1003 and 1004 the user name and password. Name lookups go
 * through seam.hosts and are recorded in seam.lookups. OnApply checks both names, then stores the
 * record in the configuration key and in app. A refused apply shows the messages below and stores
 * nothing.
 */
#include "KvinstallFixture.h"
#include "MailServerPage.h"
#include "WidgetDriver.h"
#include "domain/config/Scramble.h"
#include "support/ScopedHostName.h"
#include "text/ComputerName.h"
#include "ui/Controls.h"

#include <QLineEdit>
#include <sys/utsname.h>

namespace kvtest {
namespace {

using kvinstall::CMailServerPage;
using kvinstall::ui::MessageIcon;
using kvinstall::ui::MessageButtons;
using kvinstall::ui::ControlText;

const std::string ServerMessage =
    "The name of your Korvane Enterprise Server is invalid.  Please enter the computer name of the computer that "
    "Korvane Enterprise is installed on.";
const std::string MailMessage =
    "The name of your mail server is invalid.  Please enter the computer name of the computer that mail server is "
    "installed on.";

class MailServerPageTest : public KvinstallFixture {
protected:
    void SetUp() override
    {
        KvinstallFixture::SetUp();
        // The empty name resolves to the same address as this host, so a cleared server edit shows
        // the local address.
        seam.hosts = {{"gate.example.com", "10.0.0.5"}, {"mail.example.com", "10.0.0.9"},
                      {platform::HostName(), "10.0.0.1"}, {"", "10.0.0.1"}};
    }

    CMailServerPage page{app};
};

// The proposal is the host name as the system gives it, which resolves, not the computer's short
// name (its first label, upper case, cut to 15 characters), which need not. As root the case runs
// under a long dotted host name of its own.
TEST_F(MailServerPageTest, FirstRunProposesThisComputersHostNameAndItsAddress)
{
    const std::string dotted = "gateway-with-a-long-name.mail.example.com";
    const testsupport::ScopedHostName named(dotted);
    utsname machine{};
    ASSERT_EQ(::uname(&machine), 0);
    // Where the dotted name could not be set, the case runs under the host name the system already
    // has.
    const std::string hostName = named.Active() ? dotted : std::string(machine.nodename);
    seam.hosts = {{hostName, "10.0.0.1"}};
    page.EnsureCreated();
    EXPECT_EQ(ControlText(&page, 1000), hostName);
    EXPECT_EQ(ControlText(&page, 1005), "10.0.0.1");
    EXPECT_EQ(ControlText(&page, 1001), "");
    EXPECT_EQ(ControlText(&page, 1006), "");
    // Exactly one lookup: the proposed name, and nothing for the empty mail-server name.
    EXPECT_EQ(seam.lookups, std::vector<std::string>{hostName});
}

TEST_F(MailServerPageTest, StoredNamesAreShownWithTheirAddresses)
{
    app.KorvaneServer = "gate.example.com";
    app.MailServerName = "mail.example.com";
    app.UserName = "relay";
    app.Password = "pw";
    page.EnsureCreated();
    EXPECT_EQ(ControlText(&page, 1005), "10.0.0.5");
    EXPECT_EQ(ControlText(&page, 1006), "10.0.0.9");
    EXPECT_EQ(ControlText(&page, 1003), "relay");
    EXPECT_EQ(ControlText(&page, 1004), "pw");
    // The password edit masks its text.
    EXPECT_EQ(kvinstall::ui::FindControl<QLineEdit>(&page, 1004)->echoMode(), QLineEdit::Password);
}

TEST_F(MailServerPageTest, LeavingAnEditLooksUpOnlyWhenItChanged)
{
    app.KorvaneServer = "gate.example.com";
    page.EnsureCreated();
    seam.lookups.clear();
    // Leaving an unchanged edit does no lookup.
    FocusAndLeave(&page, 1000);
    EXPECT_TRUE(seam.lookups.empty());

    TypeInto(&page, 1000, "nowhere.invalid");
    FocusAndLeave(&page, 1000);
    EXPECT_EQ(seam.lookups, std::vector<std::string>{"nowhere.invalid"});
    // A name that does not resolve leaves its address blank.
    EXPECT_EQ(ControlText(&page, 1005), "");
    // Still unchanged after the failed lookup, so no second lookup is made.
    FocusAndLeave(&page, 1000);
    EXPECT_EQ(seam.lookups.size(), 1u);

    TypeInto(&page, 1001, "mail.example.com");
    FocusAndLeave(&page, 1001);
    EXPECT_EQ(ControlText(&page, 1006), "10.0.0.9");
}

TEST_F(MailServerPageTest, ClearedServerNameShowsThisMachinesAddressButIsRefused)
{
    page.EnsureCreated();
    TypeInto(&page, 1000, "");
    FocusAndLeave(&page, 1000);
    EXPECT_EQ(ControlText(&page, 1005), "10.0.0.1");
    TypeInto(&page, 1001, "mail.example.com");
    FocusAndLeave(&page, 1001);
    // The cleared name gave an address, but OnApply still refuses the empty server name.
    EXPECT_FALSE(page.OnApply());
    EXPECT_EQ(seam.messages, (std::vector<ShownMessage>{{ServerMessage, "Korvane Enterprise", MessageIcon::Error,
                                                         MessageButtons::Ok}}));
}

struct ApplyCase {
    const char* server;
    const char* mail;
    std::vector<std::string> messages;
    bool saved;
};

// Names the case in test output (gtest would otherwise print its bytes).
[[maybe_unused]] void PrintTo(const ApplyCase& c, std::ostream* os) { *os << "\"" << c.server << "\", \"" << c.mail << "\""; }

// Runs the apply case once for each ApplyCase value below.
class MailServerApplyTest : public MailServerPageTest, public testing::WithParamInterface<ApplyCase> {};

TEST_P(MailServerApplyTest, ValidatesBothNamesAndSavesTheRecord)
{
    const ApplyCase& c = GetParam();
    page.EnsureCreated();
    TypeInto(&page, 1000, c.server);
    TypeInto(&page, 1001, c.mail);
    TypeInto(&page, 1003, "relay");
    TypeInto(&page, 1004, "pw");
    EXPECT_EQ(page.OnApply(), c.saved);
    // The server message comes before the mail message, and both are shown when both names fail.
    // The second name is checked even after the first is refused.
    EXPECT_EQ(seam.TextsWith("Korvane Enterprise", MessageIcon::Error), c.messages);
    if (c.saved) {
        EXPECT_EQ(StoredBytes(kvinstall::ConfigKeyPath, "KorvaneServer"), std::string(c.server) + '\0');
        EXPECT_EQ(StoredBytes(kvinstall::ConfigKeyPath, "MailServerName"), std::string(c.mail) + '\0');
        // The user name is stored with its terminating NUL: "relay" plus NUL is 6 bytes.
        EXPECT_EQ(StoredBytes(kvinstall::ConfigKeyPath, "UserName"), std::string("relay", 6));
        EXPECT_EQ(StoredBytes(kvinstall::ConfigKeyPath, "Password"), korvane::ScrambleWhole("pw") + '\0');
    } else {
        // A refused apply stores nothing and leaves app's name as the fresh record had it.
        EXPECT_EQ(StoredBytes(kvinstall::ConfigKeyPath, "KorvaneServer"), "");
        EXPECT_EQ(app.KorvaneServer, "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MailServerApplyTest,
    testing::Values(ApplyCase{"gate.example.com", "mail.example.com", {}, true},
                    ApplyCase{"", "", {ServerMessage, MailMessage}, false},
                    ApplyCase{"gate.example.com", "", {MailMessage}, false},
                    ApplyCase{"nowhere.invalid", "mail.example.com", {ServerMessage}, false},
                    ApplyCase{"gate.example.com", "nowhere.invalid", {MailMessage}, false},
                    ApplyCase{"nowhere.invalid", "nothere.invalid", {ServerMessage, MailMessage}, false}));

TEST_F(MailServerPageTest, ApplyLooksBothNamesUpAgain)
{
    app.KorvaneServer = "gate.example.com";
    app.MailServerName = "mail.example.com";
    page.EnsureCreated();
    // Lookups made while the page was created are cleared, so only those made by OnApply are
    // counted: the server name, then the mail name.
    seam.lookups.clear();
    EXPECT_TRUE(page.OnApply());
    EXPECT_EQ(seam.lookups, (std::vector<std::string>{"gate.example.com", "mail.example.com"}));
}

TEST_F(MailServerPageTest, EditsTakeNoMoreBytesThanTheNextStartReads)
{
    page.EnsureCreated();
    // A longer paste is cut at the limit, as an edit's text limit does.
    TypeInto(&page, 1000, QString(300, QLatin1Char('a')));
    // The server-name edit keeps 255 of the 300 characters.
    EXPECT_EQ(ControlText(&page, 1000), std::string(255, 'a'));
    TypeInto(&page, 1004, QString(248, QLatin1Char('p')));
    // The password edit keeps at most 247 characters.
    EXPECT_EQ(ControlText(&page, 1004), std::string(247, 'p'));
    TypeInto(&page, 1004, QString(247, QChar(0xE9)));
    // é counts as one byte in the code page, so 247 of them still fit.
    EXPECT_EQ(ControlText(&page, 1004), std::string(247, '\xE9'));
    // The character that scrambles to NUL would cut the stored password short.
    TypeInto(&page, 1004, QStringLiteral("ab\u00A5c"));
    // The whole text is refused and the edit ends empty, not holding the characters before it.
    EXPECT_EQ(ControlText(&page, 1004), "");
}

TEST_F(MailServerPageTest, NonAsciiPasswordSurvivesThePageByteForByte)
{
    const std::string password = "p\xE9\x81z"; // 0x81 has no character in code page 1252
    ConfigKey().SetString("Password", korvane::ScrambleWhole(password));
    ConfigKey().SetString("KorvaneServer", "gate.example.com");
    ConfigKey().SetString("MailServerName", "mail.example.com");
    ASSERT_EQ(app.LoadSettings(), platform::err::Success);
    page.EnsureCreated();
    // A change elsewhere on the page makes the apply rewrite the whole record, the password
    // included.
    TypeInto(&page, 1003, "someone"); // an edit elsewhere on the page
    ASSERT_TRUE(page.OnApply());
    // The password bytes come back exactly as they were scrambled, including the byte that has no
    // character.
    EXPECT_EQ(StoredBytes(kvinstall::ConfigKeyPath, "Password"), korvane::ScrambleWhole(password) + '\0');
    EXPECT_EQ(app.Password, password);
}

TEST_F(MailServerPageTest, TypedNonAsciiPasswordIsStoredInTheCodePage)
{
    app.KorvaneServer = "gate.example.com";
    app.MailServerName = "mail.example.com";
    page.EnsureCreated();
    TypeInto(&page, 1004, QStringLiteral("caf\u00E9\u20AC"));
    ASSERT_TRUE(page.OnApply());
    // In code page 1252 é is 0xE9 and the euro sign is 0x80, and these are the bytes that get
    // scrambled.
    EXPECT_EQ(StoredBytes(kvinstall::ConfigKeyPath, "Password"), korvane::ScrambleWhole("caf\xE9\x80") + '\0');
}

} // namespace
} // namespace kvtest
