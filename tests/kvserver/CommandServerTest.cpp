#include "NetUpdate.h"
#include "stores/KeyStore.h"
#include "stores/MailSettings.h"
#include "CallerTrust.h"
#include "CommandServer.h"
#include "files/TextFiles.h"
#include "registry/Registry.h"
#include "domain/config/AccountValueReader.h"
#include "domain/config/ConfigKeyNames.h"
#include "domain/config/QuarantineSettings.h"
#include "domain/config/Scramble.h"
#include "domain/lists/WordList.h"
#include "support/Converse.h"
#include "support/Eventually.h"
#include "support/TempPrefix.h"

#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include "domain/config/DigestSettings.h"
#include "domain/config/ScannerSettings.h"
#include "scanner/ScannerLessons.h"
#include <gtest/gtest.h>
#include <atomic>
#include <sys/resource.h>
#include <condition_variable>
#include <mutex>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace platform;
using namespace platform::registry;
using namespace std::chrono_literals;

namespace {

std::string Frame(const std::string& code, const std::string& payload)
{
    char length[16];
    std::snprintf(length, sizeof length, "%010zu", payload.size());
    return "KVE 1.0" + code + length + payload + "\r\n";
}

class CommandServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Key key;
        ASSERT_EQ(Key::Create(RootKey::LocalMachine, korvane::config::KeyPath, Access::ReadWrite, key), err::Success);
        key.SetString("MailPath", "C:\\Spam\\");
        key.SetString("Program Path", "C:\\Korvane\\");
        std::filesystem::create_directories(DriveC() / "Spam");
        std::filesystem::create_directories(DriveC() / "Korvane");
        kvserver::ServerOptions options;
        options.address.s_addr = htonl(INADDR_LOOPBACK);
        options.idleLimit = 1s;
        ASSERT_EQ(server.Start(options), err::Success);
    }

    std::filesystem::path DriveC() const { return prefix.Path() / "drive_c"; }

    // Every reply line (the greeting first) until the server closes.
    std::vector<std::string> Converse(const std::string& bytes) { return testsupport::ConverseLines(server.Port(), bytes); }

    // One conversation with one command; the reply line to the command.
    std::string Command(const std::string& user, const std::string& code, const std::string& payload)
    {
        const auto lines = Converse(Frame("UID", user) + Frame(code, payload) + Frame("QIT", ""));
        return lines.size() == 4 ? lines[2] : "(conversation broke)";
    }

    std::string FileText(const std::string& relative)
    {
        std::ifstream in(DriveC() / relative, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }

    std::pair<std::vector<std::string>, std::vector<std::string>> Filters(const std::string& relative)
    {
        std::vector<std::string> from, body;
        korvane::ReadWordList(FileText(relative), [&](std::string_view f) { from.emplace_back(f); },
                              [&](std::string_view f) { body.emplace_back(f); });
        return {from, body};
    }

    std::string ConfigText(const std::string& name, const std::string& sub = "")
    {
        Key key;
        std::string text = "(missing)";
        const std::string path = std::string(korvane::config::KeyPath) + (sub.empty() ? "" : "\\" + sub);
        if (Key::Open(RootKey::LocalMachine, path, Access::Read, key) == err::Success)
            key.QueryString(name, 1024, text);
        return text;
    }

    testsupport::TempPrefix prefix;
    kvserver::CommandServer server;
};

TEST_F(CommandServerTest, ConversationShape)
{
    const auto lines = Converse(Frame("UID", "jo") + Frame("AFD", "a@b.c") + Frame("QIT", ""));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].substr(0, 4), "220 ");
    EXPECT_EQ(lines[1], "+OK");
    EXPECT_EQ(lines[2], "+OK added");
    EXPECT_EQ(lines[3], "+OK goodbye");
}

TEST_F(CommandServerTest, ListsOfAUser)
{
    EXPECT_EQ(Command("jo", "AFD", "a@b.c x@y.z"), "+OK added");
    EXPECT_EQ(Command("jo", "AFD", "x@y.z"), "+OK nothing to change");
    EXPECT_EQ(FileText("Spam/jo/friends.txt"), "a@b.c\r\nx@y.z\r\n");
    EXPECT_EQ(Command("jo", "DFD", "a@b.c"), "+OK deleted");
    EXPECT_EQ(FileText("Spam/jo/friends.txt"), "x@y.z\r\n");
    EXPECT_EQ(Command("jo", "AAP", "free lunch"), "+OK added");
    EXPECT_EQ(Command("jo", "AAP", "two\r\nlines"), "-ERR an entry is one non-empty line");
    EXPECT_EQ(FileText("Spam/jo/phrases.txt"), "free lunch\r\n");
    EXPECT_EQ(Command("jo", "DAP", "free lunch"), "+OK deleted");
    EXPECT_EQ(FileText("Spam/jo/phrases.txt"), "");
}

TEST_F(CommandServerTest, FiltersGoToTheGlobalFileForTheAdministrator)
{
    EXPECT_EQ(Command("admin", "AFF", "*@spam.example"), "+OK added");
    EXPECT_EQ(Command("admin", "ABF", "viagra"), "+OK added");
    EXPECT_EQ(Command("admin", "ABF", "Viagra"), "+OK added");
    EXPECT_EQ(Command("jo", "ABF", "lottery"), "+OK added");
    using Lists = std::pair<std::vector<std::string>, std::vector<std::string>>;
    EXPECT_EQ(Filters("Korvane/wordlist.txt"), (Lists{{"*@spam.example"}, {"viagra", "Viagra"}}));
    EXPECT_EQ(Filters("Spam/jo/wordlist.txt"), (Lists{{}, {"lottery"}}));
    EXPECT_EQ(FileText("Korvane/wordlist.txt").substr(0, 3), "1\r\n");
    EXPECT_EQ(Command("admin", "DBF", "viagra"), "+OK deleted");
    EXPECT_EQ(Command("admin", "DFF", "*@spam.example"), "+OK deleted");
    EXPECT_EQ(Filters("Korvane/wordlist.txt"), (Lists{{}, {"Viagra"}}));
    // A character that scrambles to a line break cannot be stored on one line.
    const char breaking = static_cast<char>('\n' ^ korvane::ScrambleByte);
    EXPECT_EQ(Command("admin", "ABF", std::string("a") + breaking), "-ERR this filter cannot be stored");
}

// The administrator who has a wordlist of his own reads his filters from it, so changes go there too.
TEST_F(CommandServerTest, AnAdministratorsOwnFilterFileTakesHisChanges)
{
    std::filesystem::create_directories(DriveC() / "Spam" / "admin");
    std::ofstream(DriveC() / "Spam" / "admin" / "wordlist.txt", std::ios::binary) << "0\r\n";
    EXPECT_EQ(Command("admin", "ABF", "viagra"), "+OK added");
    using Lists = std::pair<std::vector<std::string>, std::vector<std::string>>;
    EXPECT_EQ(Filters("Spam/admin/wordlist.txt"), (Lists{{}, {"viagra"}}));
    EXPECT_FALSE(std::filesystem::exists(DriveC() / "Korvane" / "wordlist.txt"));
}

TEST_F(CommandServerTest, AccountsAndAddresses)
{
    EXPECT_EQ(Command("admin", "AEA", "mary"), "+OK account added");
    EXPECT_TRUE(std::filesystem::is_directory(DriveC() / "Spam/mary"));
    EXPECT_EQ(Command("admin", "AED", "mary\\mary@example.com"), "+OK address added");
    EXPECT_TRUE(std::filesystem::is_directory(DriveC() / "Spam/mary/mary@example.com"));
    EXPECT_EQ(Command("admin", "DED", "mary\\mary@example.com"), "+OK address deleted");
    EXPECT_FALSE(std::filesystem::exists(DriveC() / "Spam/mary/mary@example.com"));
    EXPECT_EQ(Command("admin", "SAD", "         4mary         5pop.x         2" + korvane::ScrambleWhole("pw") + "1"),
              "+OK account data stored");
    EXPECT_EQ(korvane::ReadAccountValue("mary", "AlternateMailServer"), "pop.x");
    EXPECT_EQ(korvane::ScrambleLinePreserving(korvane::ReadAccountValue("mary", "AlternateMailPwd")), "pw");
    EXPECT_EQ(korvane::ReadAccountValue("mary", "SkipScanning"), "1");
    EXPECT_EQ(Command("admin", "DEA", "mary"), "+OK account deleted");
    EXPECT_FALSE(std::filesystem::exists(DriveC() / "Spam/mary"));
    EXPECT_EQ(korvane::ReadAccountValue("mary", "AlternateMailServer"), "");
}

TEST_F(CommandServerTest, NamesThatAreNotSingleNamesTouchNothing)
{
    std::filesystem::create_directories(DriveC() / "Spam/jo");
    std::ofstream(DriveC() / "outside.tmp") << "x";
    const std::pair<std::string, std::pair<std::string, std::string>> cases[] = {
        {"..", {"AEA", ".."}},           {"admin", {"AEA", "a/b"}},    {"admin", {"AED", "jo\\.."}},
        {"admin", {"AED", "..\\x"}},     {"admin", {"DEA", "."}},      {"..", {"AFD", "a@b.c"}},
        {"jo\\x", {"AAP", "hi"}},        {"jo", {"DEL", "..\\..\\outside"}}, {"..", {"DEL", "outside"}},
        {"admin", {"SAD", "         2..         0         00"}},
        // Names a Windows folder cannot have, and line breaks that would split GetAccounts' lines.
        {"admin", {"AEA", "mary\r\njo"}}, {"admin", {"AEA", "m*"}},      {"admin", {"AEA", "m?"}},
        {"admin", {"AED", "jo\\a|b@x.com"}}, {"admin", {"AED", "jo\\<a@x.com>"}}, {"jo\nx", {"AFD", "a@b.c"}},
    };
    for (const auto& [user, command] : cases)
        EXPECT_EQ(Command(user, command.first, command.second).substr(0, 4), "-ERR") << command.first << " " << command.second;
    EXPECT_TRUE(std::filesystem::exists(DriveC() / "outside.tmp"));
    EXPECT_FALSE(std::filesystem::exists(DriveC() / "x"));
    EXPECT_FALSE(std::filesystem::exists(DriveC() / "friends.txt"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(DriveC() / "Spam"), {}), 1) << "only jo's folder";
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(DriveC() / "Spam" / "jo"), {}), 0);
}

TEST_F(CommandServerTest, DeleteRemovesTheMessageFromEveryAddressFolder)
{
    for (const char* path : {"Spam/jo/a@b.c/m1.tmp", "Spam/jo/c@d.e/m1.tmp", "Spam/jo/c@d.e/m2.tmp", "Spam/admin/m1.tmp"}) {
        std::filesystem::create_directories((DriveC() / path).parent_path());
        std::ofstream(DriveC() / path) << "x";
    }
    EXPECT_EQ(Command("jo", "DEL", "m1"), "+OK 2 deleted");
    EXPECT_FALSE(std::filesystem::exists(DriveC() / "Spam/jo/a@b.c/m1.tmp"));
    EXPECT_TRUE(std::filesystem::exists(DriveC() / "Spam/jo/c@d.e/m2.tmp"));
    EXPECT_TRUE(std::filesystem::exists(DriveC() / "Spam/admin/m1.tmp"));
    EXPECT_EQ(Command("admin", "DEL", "m1"), "+OK 1 deleted");
    EXPECT_EQ(Command("jo", "DEL", "m1"), "-ERR no such message");
}

TEST_F(CommandServerTest, KeyValues)
{
    EXPECT_EQ(Command("jo", "SAP", korvane::ScrambleWhole("new")), "-ERR only the administrator changes the administrator password");
    EXPECT_EQ(Command("admin", "SAP", korvane::ScrambleWhole("new")), "+OK administrator password stored");
    EXPECT_EQ(ConfigText("AdminPwd"), korvane::ScrambleWhole("new"));
    EXPECT_EQ(Command("admin", "ADN", "example.com"), "+OK domain stored");
    EXPECT_EQ(ConfigText("example.com", "Domains"), "");
    EXPECT_EQ(Command("admin", "DDN", "example.com"), "+OK domain deleted");
    EXPECT_EQ(ConfigText("example.com", "Domains"), "(missing)");
    EXPECT_EQ(Command("", "SLU", ""), "+OK net update finished");
    // The updater's own outcome for the configured server, not a text of the service's.
    NetUpdateCheck("Korvane Enterprise", "1.0", kvserver::ConfiguredUpdateServer().c_str(), 0);
    char expected[1024] = {};
    NetUpdateOutcome(expected, sizeof expected);
    EXPECT_NE(std::string(expected), "");
    EXPECT_EQ(ConfigText("NetUpdateError"), expected);
}

TEST_F(CommandServerTest, OnlyAdministratorSettingsCanBeSet)
{
    struct Case {
        std::string payload;
        std::string reply;
        std::string name;
        std::string stored;
    };
    // MailPath takes only an existing folder inside the allowed root, links resolved first.
    std::filesystem::create_directories(DriveC() / "Quarantine");
    std::filesystem::create_symlink("/tmp", DriveC() / "elsewhere");
    const std::string refusedPath = "-ERR MailPath must be an existing folder inside the allowed quarantine root";
    const Case cases[] = {
        {"MailServerName mail.example.com", "+OK MailServerName stored", "MailServerName", "mail.example.com"},
        {"MailServerName ", "+OK MailServerName stored", "MailServerName", ""},
        {"MailPath C:\\Quarantine", "+OK MailPath stored", "MailPath", "C:\\Quarantine\\"},
        {"Password s3cret", "+OK Password stored", "Password", korvane::ScrambleWhole("s3cret")},
        {"ImagePath \"Z:\\bin\\sh\"", "-ERR this setting cannot be changed", "ImagePath", "(missing)"},
        {"Start 2", "-ERR this setting cannot be changed", "Start", "(missing)"},
        {"mailpath C:\\x", "-ERR this setting cannot be changed", "MailPath", "C:\\Quarantine\\"},
        {"MailPathX C:\\x", "-ERR this setting cannot be changed", "MailPath", "C:\\Quarantine\\"},
        {"Debug Mode x", "-ERR Debug Mode takes a number", "MailPath", "C:\\Quarantine\\"},
        {"MailPath Z:\\tmp\\", refusedPath, "MailPath", "C:\\Quarantine\\"},
        {"MailPath C:\\elsewhere", refusedPath, "MailPath", "C:\\Quarantine\\"},
        {"MailPath C:\\missing", refusedPath, "MailPath", "C:\\Quarantine\\"},
        {"MailPath ", refusedPath, "MailPath", "C:\\Quarantine\\"},
        // Settings that widen who is trusted are never set over the wire.
        {"MailPathRoot Z:\\", "-ERR this setting cannot be changed", "MailPathRoot", "(missing)"},
        {"CommandClients 10.0.0.1", "-ERR this setting cannot be changed", "CommandClients", "(missing)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Command("admin", "SET", c.payload), c.reply) << c.payload;
        EXPECT_EQ(ConfigText(c.name), c.stored) << c.payload;
    }
    EXPECT_EQ(Command("admin", "SET", "Debug Mode 1"), "+OK Debug Mode stored");
    Key key;
    std::uint32_t mode = 0;
    Key::Open(RootKey::LocalMachine, korvane::config::KeyPath, Access::Read, key);
    EXPECT_EQ(key.QueryDword("Debug Mode", mode), err::Success);
    EXPECT_EQ(mode, 1u);
    // The mail side's limits are numbers.
    const std::pair<std::string, std::string> mailSettings[] = {
        {"MessageSizeLimit 5000", "+OK MessageSizeLimit stored"},
        {"RetryTime 3600", "+OK RetryTime stored"},
        {"CalloutCacheTime 60", "+OK CalloutCacheTime stored"},
        {"RetryTime 0", "-ERR RetryTime takes a positive number"},
        {"MessageSizeLimit ten", "-ERR MessageSizeLimit takes a positive number"},
        {"AllowSourceRoutes 2", "-ERR AllowSourceRoutes takes a number from 0 to 1"},
        {"AllowSourceRoutes 1", "+OK AllowSourceRoutes stored"},
    };
    for (const auto& [payload, reply] : mailSettings)
        EXPECT_EQ(Command("admin", "SET", payload), reply) << payload;
    std::uint32_t limit = 0, retry = 0;
    key.QueryDword("MessageSizeLimit", limit);
    key.QueryDword("RetryTime", retry);
    EXPECT_EQ(limit, 5000u);
    EXPECT_EQ(retry, 3600u);
    EXPECT_TRUE(kvserver::ReadMailSettings().allowSourceRoutes);
}

TEST_F(CommandServerTest, TheSitesSettingsAreBoundedAndAnAddressCarriesNoSecret)
{
    struct Case {
        std::string payload;
        std::string reply;
    };
    const std::string address = "-ERR SitePublicAddress takes an http or https address without a user name or password";
    const Case cases[] = {
        {"SitePageSize 50", "+OK SitePageSize stored"},
        {"SitePageSize 4", "-ERR SitePageSize takes a number from 5 to 500"},
        {"SitePageSize 501", "-ERR SitePageSize takes a number from 5 to 500"},
        {"SiteIdleMinutes 0", "-ERR SiteIdleMinutes takes a number from 1 to 1440"},
        {"SiteIdleMinutes -5", "-ERR SiteIdleMinutes takes a number from 1 to 1440"},
        {"SiteIdleMinutes 10 ", "-ERR SiteIdleMinutes takes a number from 1 to 1440"},
        {"SiteIdleMinutes 4294967306", "-ERR SiteIdleMinutes takes a number from 1 to 1440"},
        {"SiteIdleMinutes 10", "+OK SiteIdleMinutes stored"},
        {"SiteSignInFailures 3", "+OK SiteSignInFailures stored"},
        {"SiteSignInWindow ", "-ERR SiteSignInWindow takes a number from 1 to 1440"},
        {"SiteSignInRate 120", "+OK SiteSignInRate stored"},
        {"SiteSignInRate 601", "-ERR SiteSignInRate takes a number from 1 to 600"},
        {"SiteSignInBurst 0", "-ERR SiteSignInBurst takes a number from 1 to 200"},
        {"sitepagesize 50", "-ERR this setting cannot be changed"},
        {"SitePublicAddress https://mail.example.com/korvane/", "+OK SitePublicAddress stored"},
        {"SitePublicAddress https://jo:secret@mail.example.com/", address},
        {"SitePublicAddress ftp://mail.example.com/", address},
        {"SitePublicAddress javascript:alert(1)", address},
        {"SitePublicAddress https://mail.example.com:99999/", address},
        {"SitePublicAddress https:///korvane/", address},
        {"SitePublicAddress http://a b/", address},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Command("admin", "SET", c.payload), c.reply) << c.payload;
    // Only the accepted values were stored, as numbers where they are numbers.
    Key key;
    ASSERT_EQ(Key::Open(RootKey::LocalMachine, korvane::config::KeyPath, Access::Read, key), err::Success);
    std::uint32_t pageSize = 0, idle = 0, burst = 7;
    EXPECT_EQ(key.QueryDword("SitePageSize", pageSize), err::Success);
    EXPECT_EQ(key.QueryDword("SiteIdleMinutes", idle), err::Success);
    EXPECT_NE(key.QueryDword("SiteSignInBurst", burst), err::Success);
    EXPECT_EQ(pageSize, 50u);
    EXPECT_EQ(idle, 10u);
    EXPECT_EQ(ConfigText("SitePublicAddress"), "https://mail.example.com/korvane/");
    // An empty address takes the configured one away.
    EXPECT_EQ(Command("admin", "SET", "SitePublicAddress "), "+OK SitePublicAddress stored");
    EXPECT_EQ(ConfigText("SitePublicAddress"), "");
}

TEST_F(CommandServerTest, HowLongMessagesStayIsBoundedAndAMissingValueKeepsThemForEver)
{
    EXPECT_EQ(korvane::config::ReadQuarantineDays(), 0u);
    const std::pair<std::string, std::string> cases[] = {
        {"QuarantineDays 3651", "-ERR QuarantineDays takes a number from 0 to 3650"},
        {"QuarantineDays -1", "-ERR QuarantineDays takes a number from 0 to 3650"},
        {"QuarantineDays thirty", "-ERR QuarantineDays takes a number from 0 to 3650"},
        {"QuarantineDays 3650", "+OK QuarantineDays stored"},
        {"QuarantineDays 30", "+OK QuarantineDays stored"},
    };
    for (const auto& [payload, reply] : cases)
        EXPECT_EQ(Command("admin", "SET", payload), reply) << payload;
    EXPECT_EQ(korvane::config::ReadQuarantineDays(), 30u);
    EXPECT_EQ(Command("admin", "SET", "QuarantineDays 0"), "+OK QuarantineDays stored");
    EXPECT_EQ(korvane::config::ReadQuarantineDays(), 0u);
    // A value out of bounds in the key (written by hand) keeps messages too.
    Key key;
    ASSERT_EQ(Key::Open(RootKey::LocalMachine, korvane::config::KeyPath, Access::ReadWrite, key), err::Success);
    key.SetDword("QuarantineDays", 100000);
    EXPECT_EQ(korvane::config::ReadQuarantineDays(), 0u);
    // A new installation writes 30 where nothing is stored, and leaves a stored choice alone.
    key.SetDword("QuarantineDays", 7);
    korvane::config::WriteNewInstallationQuarantineDays(key);
    EXPECT_EQ(korvane::config::ReadQuarantineDays(), 7u);
    key.DeleteValue("QuarantineDays");
    korvane::config::WriteNewInstallationQuarantineDays(key);
    EXPECT_EQ(korvane::config::ReadQuarantineDays(), 30u);
}

TEST_F(CommandServerTest, DigestSettingsAreBoundedAndStoredInOneForm)
{
    struct Case {
        std::string payload;
        std::string reply;
    };
    const std::string hours = "-ERR DigestHours takes hours from 0 to 23, separated by commas, such as 8,13";
    const std::string days = "-ERR DigestDays takes days Mon, Tue, Wed, Thu, Fri, Sat, Sun separated by commas, "
                             "such as Mon,Tue,Wed,Thu,Fri";
    const std::string sender = "-ERR DigestSender takes one address such as digest@example.com, or nothing";
    const Case cases[] = {
        {"DigestHours 13,8", "+OK DigestHours stored"},
        {"DigestHours 24", hours},
        {"DigestHours ", hours},
        {"DigestHours 8,,13", hours},
        {"DigestHours 8,8", hours},
        {"DigestHours 8 ", hours},
        {"DigestHours -1", hours},
        {"DigestDays fri,Mon,tue", "+OK DigestDays stored"},
        {"DigestDays Monday", days},
        {"DigestDays Mon-Fri", days},
        {"DigestDays Mon,Mon", days},
        {"DigestDays ", days},
        {"DigestMaxLines 0", "-ERR DigestMaxLines takes a number from 1 to 10000"},
        {"DigestMaxLines 50", "+OK DigestMaxLines stored"},
        {"DigestAllAddresses 2", "-ERR DigestAllAddresses takes a number from 0 to 1"},
        {"DigestAllAddresses 1", "+OK DigestAllAddresses stored"},
        {"DigestDefault 2", "-ERR DigestDefault takes a number from 0 to 1"},
        {"DigestDefault 1", "+OK DigestDefault stored"},
        {"DigestLinkDays 0", "-ERR DigestLinkDays takes a number from 1 to 365"},
        {"DigestLinkDays 7", "+OK DigestLinkDays stored"},
        {"DigestSender digest@example.com", "+OK DigestSender stored"},
        {"DigestSender a@b@c", sender},
        {"DigestSender <x@example.com>", sender},
        {"DigestSender x@example.com\r\nRCPT TO:<y@z>", sender},
        {"DigestSender no-at-sign", sender},
        {"digesthours 8", "-ERR this setting cannot be changed"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Command("admin", "SET", c.payload), c.reply) << c.payload;
    EXPECT_EQ(ConfigText("DigestHours"), "8,13");
    EXPECT_EQ(ConfigText("DigestDays"), "Mon,Tue,Fri");
    EXPECT_EQ(ConfigText("DigestSender"), "digest@example.com");
    const korvane::config::DigestSettingValues read = korvane::config::ReadDigestSettings();
    EXPECT_EQ(read.hours, (std::vector<int>{8, 13}));
    EXPECT_EQ(read.days, 0b0100110);
    EXPECT_EQ(read.maxLines, 50u);
    EXPECT_TRUE(read.allAddresses);
    EXPECT_TRUE(read.onByDefault);
    EXPECT_EQ(read.linkDays, 7u);
    EXPECT_EQ(read.sender, "digest@example.com");
}

TEST_F(CommandServerTest, AnAccountsDigestChoiceIsItsOwnOrTheAdministrators)
{
    struct Case {
        std::string user;
        std::string payload;
        std::string reply;
        std::string stored; // Accounts\jo's Digest afterwards
    };
    const Case cases[] = {
        {"jo", "         2jo0", "+OK digest off", "0"},
        {"admin", "         2jo1", "+OK digest on", "1"},
        {"mary", "         2jo0", "-ERR only the account itself or the administrator changes its digest", "1"},
        {"", "         2jo0", "-ERR only the account itself or the administrator changes its digest", "1"},
        {"jo", "         2jo2", "-ERR the digest choice takes 1 (on) or 0 (off)", "1"},
        {"jo", "         2jo", "-ERR malformed digest choice", "1"},
        {"jo", "         9jo0", "-ERR malformed digest choice", "1"},
        {"jo", "jo0", "-ERR malformed digest choice", "1"},
        {"admin", "         2..0", "-ERR not a valid account name", "1"},
        {"admin", "         4jo\\x0", "-ERR not a valid account name", "1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Command(c.user, "SDG", c.payload), c.reply) << c.user << " " << c.payload;
        EXPECT_EQ(ConfigText("Digest", "Accounts\\jo"), c.stored) << c.user << " " << c.payload;
    }
    // The account's other values stay as they were.
    EXPECT_EQ(Command("admin", "SAD", "         2jo         5pop.x         00"), "+OK account data stored");
    EXPECT_EQ(Command("jo", "SDG", "         2jo0"), "+OK digest off");
    EXPECT_EQ(ConfigText("AlternateMailServer", "Accounts\\jo"), "pop.x");
    EXPECT_EQ(ConfigText("Digest", "Accounts\\jo"), "0");
}

TEST_F(CommandServerTest, MalformedFramesAreRefusedAndTheServiceGoesOn)
{
    struct Case {
        std::string bytes;
        std::string reply;
    };
    const Case cases[] = {
        {"KVE 1.0afd0000000001x\r\n", "-ERR malformed frame header"},
        {"KVE 1.0AFD00000000x1x\r\n", "-ERR malformed frame header"},
        {"KVE 1.0AFD0000000009short\r\n", "-ERR no complete frame in time"},
        {"KVE 1.0UID0000000000\r\nKVE 1.0AFD0000000002abc\r\n", "-ERR payload length does not match the frame"},
        {"KVE 1.0AFD9999999999", "-ERR payload too large"},
        {Frame("UID", "jo") + Frame("XYZ", ""), "-ERR unknown command"},
        {Frame("AFD", "a@b.c"), "-ERR UID first"},
        {"KVE 1.0UID00000", "-ERR no complete frame in time"},
    };
    for (const Case& c : cases) {
        const auto lines = Converse(c.bytes);
        ASSERT_FALSE(lines.empty()) << c.bytes;
        EXPECT_EQ(lines.back(), c.reply) << c.bytes;
    }
    EXPECT_FALSE(std::filesystem::exists(DriveC() / "Spam/jo/friends.txt"));
    EXPECT_EQ(Command("jo", "AFD", "a@b.c"), "+OK added");
}

TEST_F(CommandServerTest, ParallelConversationsLoseNoFriend)
{
    constexpr int Conversations = 20;
    std::vector<std::thread> threads;
    for (int i = 0; i < Conversations; ++i)
        threads.emplace_back([this, i] { Command("jo", "AFD", "friend" + std::to_string(i) + "@x.com"); });
    for (std::thread& thread : threads)
        thread.join();
    const auto lines = files::SplitTextLines(FileText("Spam/jo/friends.txt"));
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(Conversations));
    Key threadsKey;
    std::uint32_t done = 0;
    ASSERT_EQ(Key::Open(RootKey::LocalMachine, std::string(korvane::config::KeyPath) + "\\Threads", Access::Read, threadsKey),
              err::Success);
    testsupport::Eventually([&] { return threadsKey.QueryDword("Done", done) == err::Success && done >= Conversations; });
    EXPECT_EQ(done, static_cast<std::uint32_t>(Conversations));
    // Only the counters that moved are written each time; those that came back to nothing say so.
    std::uint32_t waiting = 1, processing = 1;
    testsupport::Eventually([&] {
        threadsKey.QueryDword("Waiting", waiting);
        threadsKey.QueryDword("Processing", processing);
        return waiting == 0 && processing == 0;
    });
    EXPECT_EQ(waiting, 0u);
    EXPECT_EQ(processing, 0u);
}

} // namespace

namespace {

// Uninstalling deletes the service's key, which is the configuration key: conversations that end
// while the service stops must not bring it back.
TEST_F(CommandServerTest, CountersNeverCreateTheKeyAgain)
{
    ASSERT_EQ(Key::Root(RootKey::LocalMachine).DeleteTree(korvane::config::KeyPath), err::Success);
    Converse(Frame("QIT", ""));
    server.Stop();
    Key key;
    EXPECT_EQ(Key::Open(RootKey::LocalMachine, korvane::config::KeyPath, Access::Read, key), err::FileNotFound);
}

} // namespace

namespace {

// Connects as `uid` from a child process, sends `bytes` and returns what came back until the
// server closed.
std::string ConverseAs(uid_t uid, std::uint16_t port, const std::string& bytes)
{
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        return "(no pipe)";
    const pid_t child = ::fork();
    if (child == 0) {
        // Only system calls here: the parent has threads.
        ::close(pipeEnds[0]);
        if (::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0)
            ::_exit(2);
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(port);
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0)
            ::_exit(3);
        (void)!::write(fd, bytes.data(), bytes.size());
        char buffer[4096];
        for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
            (void)!::write(pipeEnds[1], buffer, static_cast<std::size_t>(got));
        ::_exit(0);
    }
    ::close(pipeEnds[1]);
    std::string received;
    char buffer[4096];
    for (ssize_t got; (got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        received.append(buffer, static_cast<std::size_t>(got));
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? received : "(child failed " + std::to_string(status) + ")";
}

std::string ServiceLogText(const testsupport::TempPrefix& prefix)
{
    std::ifstream in(prefix.Path() / "log" / "kvserver.log", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Trust comes from who owns the caller's socket: the frames carry no credentials.
TEST_F(CommandServerTest, OnlyTrustedAccountsMayCommand)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "connecting as another account needs root; as a normal user every local caller here is the "
                        "service's own account";
    constexpr uid_t Stranger = 54321, WebAccount = 54322;
    server.Stop();
    kvserver::ServerOptions options;
    options.address.s_addr = htonl(INADDR_LOOPBACK);
    options.idleLimit = 1s;
    options.trustedAccounts = {WebAccount};
    ASSERT_EQ(server.Start(options), err::Success);

    const std::string attack = Frame("UID", "admin") + Frame("SET", "MailPath Z:\\tmp\\") + Frame("QIT", "");
    const std::string refused = ConverseAs(Stranger, server.Port(), attack);
    EXPECT_EQ(refused.substr(refused.find("\r\n") + 2), "-ERR this caller may not command the service\r\n");
    EXPECT_EQ(ConfigText("MailPath"), "C:\\Spam\\");
    EXPECT_NE(ServiceLogText(prefix).find("refused a command conversation from 127.0.0.1 (uid 54321)"), std::string::npos);

    const std::string answered = ConverseAs(WebAccount, server.Port(), Frame("UID", "admin") + Frame("ADN", "example.com") + Frame("QIT", ""));
    EXPECT_NE(answered.find("\r\n+OK\r\n+OK domain stored\r\n+OK goodbye\r\n"), std::string::npos) << answered;
    EXPECT_EQ(ConfigText("example.com", "Domains"), "");
}

} // namespace

namespace {

net::Socket ConnectFrom(const char* source, std::uint16_t port)
{
    net::Socket socket;
    EXPECT_EQ(net::Socket::CreateTcp(socket), err::Success);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &local.sin_addr);
    EXPECT_EQ(::bind(socket.Descriptor(), reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    in_addr loopback{htonl(INADDR_LOOPBACK)};
    EXPECT_EQ(socket.ConnectToPort(loopback, port, 5s), err::Success);
    return socket;
}

// Connections that say nothing, or a byte now and then, cost the service nothing but a place:
// conversations of trusted callers are answered among them.
TEST_F(CommandServerTest, IdleAndSlowConnectionsHoldNoConversationUp)
{
    constexpr int Idle = 300, Slow = 20;
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = std::max<rlim_t>(files.rlim_cur, std::min<rlim_t>(files.rlim_max, 4096));
    ::setrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_cur < 2 * (Idle + Slow) + 64)
        GTEST_SKIP() << "the open-file limit " << files.rlim_cur << " is too low for both ends of the connections";
    server.Stop();
    kvserver::ServerOptions options;
    options.address.s_addr = htonl(INADDR_LOOPBACK);
    options.idleLimit = 30s;
    options.connections = 512;
    options.connectionsPerAddress = 512;
    ASSERT_EQ(server.Start(options), err::Success);

    std::vector<net::Socket> idle, slow;
    for (int i = 0; i < Idle; ++i)
        idle.push_back(ConnectFrom("127.0.0.2", server.Port()));
    for (int i = 0; i < Slow; ++i)
        slow.push_back(ConnectFrom("127.0.0.3", server.Port()));
    std::atomic<bool> done{false};
    std::thread dribbling([&] {
        const std::string frame = Frame("UID", "slow");
        for (std::size_t at = 0; !done && at < frame.size(); ++at) {
            for (net::Socket& socket : slow)
                socket.SendAll(frame.substr(at, 1));
            std::this_thread::sleep_for(100ms);
        }
    });
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Command("jo", "AFD", "friend" + std::to_string(i) + "@x.com"), "+OK added");
    done = true;
    dribbling.join();
    EXPECT_EQ(FileText("Spam/jo/friends.txt"), "friend0@x.com\r\nfriend1@x.com\r\nfriend2@x.com\r\n");
}

} // namespace

namespace {

// Every path below `folder` with its content, links not followed.
std::map<std::string, std::string> Snapshot(const std::filesystem::path& folder)
{
    std::map<std::string, std::string> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        entries[std::filesystem::relative(entry.path(), folder).string()] =
            entry.is_regular_file() ? std::string((std::istreambuf_iterator<char>(in)), {}) : "(folder)";
    }
    return entries;
}

// Links that anyone who can write in the quarantine plants there lead the service nowhere else.
TEST_F(CommandServerTest, LinksPlantedInTheQuarantineAreNotFollowed)
{
    const std::filesystem::path outside = prefix.Path() / "outside";
    std::filesystem::create_directories(outside / "addr@x.com");
    std::ofstream(outside / "keep.txt") << "keep";
    std::ofstream(outside / "m1.tmp") << "message";
    std::ofstream(outside / "addr@x.com" / "m1.tmp") << "message";
    std::filesystem::create_directories(DriveC() / "Spam" / "jo");
    std::filesystem::create_directory_symlink(outside, DriveC() / "Spam" / "evil");
    std::filesystem::create_directory_symlink(outside, DriveC() / "Spam" / "jo" / "addr@x.com");
    std::filesystem::create_symlink(outside / "keep.txt", DriveC() / "Spam" / "jo" / "friends.txt");
    const auto before = Snapshot(outside);

    const std::pair<std::string, std::string> refused[] = {
        {"DED", "evil\\addr@x.com"},
        {"AED", "evil\\new@x.com"},
        {"AFD", "a@b.c"},
        {"AAP", "phrase"},
    };
    for (const auto& [code, payload] : refused)
        EXPECT_EQ(Command("evil", code, payload).substr(0, 4), "-ERR") << code << " " << payload;
    EXPECT_EQ(Command("jo", "AFD", "a@b.c").substr(0, 4), "-ERR") << "friends.txt is a link";
    EXPECT_EQ(Command("jo", "DEL", "m1"), "-ERR no such message") << "the address folder is a link";
    EXPECT_EQ(Command("admin", "DED", "jo\\addr@x.com"), "+OK address deleted") << "the link itself goes";
    EXPECT_EQ(Command("admin", "DEA", "evil"), "+OK account deleted") << "the link itself goes";
    EXPECT_EQ(Snapshot(outside), before);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(DriveC() / "Spam" / "evil")));
}

// The administrator's folder is one folder however the name is written, as on the file system
// the quarantine came from.
TEST_F(CommandServerTest, TheAdministratorsFolderStaysWhateverItsCase)
{
    std::filesystem::create_directories(DriveC() / "Spam" / "admin");
    for (const char* name : {"admin", "ADMIN", "Admin"})
        EXPECT_EQ(Command("admin", "DEA", name), "-ERR the administrator's account stays") << name;
    EXPECT_EQ(Command("admin", "AEA", "ADMIN"), "-ERR not a valid account name");
    EXPECT_EQ(Command("admin", "AED", "aDmIn\\a@b.c"), "-ERR expected account\\address");
    EXPECT_TRUE(std::filesystem::is_directory(DriveC() / "Spam" / "admin"));
    EXPECT_FALSE(std::filesystem::exists(DriveC() / "Spam" / "ADMIN"));
    EXPECT_FALSE(std::filesystem::exists(DriveC() / "Spam" / "aDmIn"));
}

} // namespace

namespace {

// What clients send may hold passwords and line breaks: the service's log has neither.
TEST_F(CommandServerTest, TheLogHoldsNoPasswordAndNoForgedLine)
{
    const std::string secret = "s3cret-Pw";
    EXPECT_EQ(Command("admin", "SET", "Password " + secret), "+OK Password stored");
    EXPECT_EQ(Command("admin", "SAP", korvane::ScrambleWhole(secret)), "+OK administrator password stored");
    EXPECT_EQ(Command("admin", "SAD", "         2jo         5pop.x         9" + korvane::ScrambleWhole(secret) + "0"),
              "+OK account data stored");
    const std::string forged = "2026-01-01 00:00:00 127.0.0.1: SAP for \"admin\": +OK";
    Command("jo\r\n" + forged, "AFD", "a@b.c");
    Command("jo\n" + forged, "AFD", "a@b.c\r\n" + forged);
    Converse(Frame("UID", "x\x01\x7f") + Frame("QIT", ""));

    const std::string log = ServiceLogText(prefix);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.find(secret), std::string::npos);
    EXPECT_EQ(log.find(korvane::ScrambleWhole(secret)), std::string::npos);
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        EXPECT_NE(line.substr(0, forged.size()), forged) << "a forged line";
    EXPECT_NE(log.find("jo\\r\\n2026-01-01"), std::string::npos) << "the user id is there, escaped";
    EXPECT_NE(log.find("+OK Password stored"), std::string::npos) << "the setting's name alone";
}

} // namespace

namespace {

// The web account is named in the web server's settings; a name that is no account trusts no one.
TEST_F(CommandServerTest, TheWebAccountIsFoundByName)
{
    Key web;
    ASSERT_EQ(Key::Create(RootKey::LocalMachine, "Software\\Korvane\\WebServer", Access::ReadWrite, web), err::Success);
    const std::pair<std::string, std::optional<uid_t>> cases[] = {
        {"root", 0},
        {"no-such-account-kv", std::nullopt},
    };
    for (const auto& [name, uid] : cases) {
        web.SetString("WebAccount", name);
        EXPECT_EQ(kvserver::WebAccountUid(), uid) << name;
    }
}

} // namespace

namespace {

TEST_F(CommandServerTest, ScannerSettingsAreBoundedAndScoresStoredWithOneDecimal)
{
    const std::string threshold = "-ERR SpamScoreDefault takes a score from 1.0 to 50.0 with at most one decimal, such as 6.5";
    const std::string reject = "-ERR RejectScore takes 0 (never) or a score from 1.0 to 100.0 with at most one decimal";
    const std::string report = "-ERR SpamReportAddress takes one address such as spam-report@example.com, or nothing";
    const std::pair<std::string, std::string> cases[] = {
        {"SpamScoreDefault 7", "+OK SpamScoreDefault stored"},
        {"SpamScoreDefault 0.9", threshold},
        {"SpamScoreDefault 50.1", threshold},
        {"SpamScoreDefault 6.55", threshold},
        {"SpamScoreDefault 6,5", threshold},
        {"SpamScoreDefault -6", threshold},
        {"SpamScoreDefault ", threshold},
        {"SpamScoreDefault 6.", threshold},
        {"RejectScore 0", "+OK RejectScore stored"},
        {"RejectScore 0.5", reject},
        {"RejectScore 100.1", reject},
        {"RejectScore 20.5", "+OK RejectScore stored"},
        {"ScannerTimeout 0", "-ERR ScannerTimeout takes a number from 1 to 120"},
        {"ScannerTimeout 30", "+OK ScannerTimeout stored"},
        {"ScannerFailOpen 2", "-ERR ScannerFailOpen takes a number from 0 to 1"},
        {"ScannerFailOpen 1", "+OK ScannerFailOpen stored"},
        {"ScannerUseDns 2", "-ERR ScannerUseDns takes a number from 0 to 1"},
        {"ScannerUseDns 0", "+OK ScannerUseDns stored"},
        {"SpamReportAddress spam-report@example.com\r\nRCPT TO:<x@y>", report},
        {"SpamReportAddress <spam-report@example.com>", report},
        {"SpamReportAddress spam-report@example.com", "+OK SpamReportAddress stored"},
    };
    for (const auto& [payload, reply] : cases)
        EXPECT_EQ(Command("admin", "SET", payload), reply) << payload;
    EXPECT_EQ(ConfigText("SpamScoreDefault"), "7.0");
    EXPECT_EQ(ConfigText("RejectScore"), "20.5");
    const korvane::config::ScannerSettingValues read = korvane::config::ReadScannerSettings();
    EXPECT_EQ(read.spamScoreDefault, korvane::config::SpamScoreValue{70});
    EXPECT_EQ(read.rejectScore, korvane::config::SpamScoreValue{205});
    EXPECT_EQ(read.timeoutSeconds, 30u);
    EXPECT_TRUE(read.failOpen);
    EXPECT_FALSE(read.useDns);
    EXPECT_EQ(read.reportAddress, "spam-report@example.com");
}

TEST_F(CommandServerTest, AnAccountsSpamThresholdIsItsOwnOrTheAdministrators)
{
    struct Case {
        std::string user;
        std::string payload;
        std::string reply;
        std::string stored; // Accounts\jo's SpamScore afterwards
    };
    const std::string bounds = "-ERR a spam threshold is a score from 1.0 to 50.0 with at most one decimal";
    const Case cases[] = {
        {"jo", "         2jo8", "+OK spam threshold 8.0", "8.0"},
        {"admin", "         2jo4.5", "+OK spam threshold 4.5", "4.5"},
        {"mary", "         2jo9", "-ERR only the account itself or the administrator changes its spam threshold", "4.5"},
        {"", "         2jo9", "-ERR only the account itself or the administrator changes its spam threshold", "4.5"},
        {"Admin", "         2jo9", "-ERR only the account itself or the administrator changes its spam threshold", "4.5"},
        {"jo", "         2jo0.5", bounds, "4.5"},
        {"jo", "         2jo51", bounds, "4.5"},
        {"jo", "         2jo4.25", bounds, "4.5"},
        {"jo", "         9jo4", "-ERR malformed spam threshold", "4.5"},
        {"admin", "         2..4", "-ERR not a valid account name", "4.5"},
        {"jo", "         2jo", "+OK spam threshold: the default", "(missing)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Command(c.user, "SSC", c.payload), c.reply) << c.user << " " << c.payload;
        EXPECT_EQ(ConfigText("SpamScore", "Accounts\\jo"), c.stored) << c.user << " " << c.payload;
    }
    Key key;
    ASSERT_EQ(Key::Create(RootKey::LocalMachine, korvane::config::KeyPath, Access::ReadWrite, key), err::Success);
    key.SetString("SpamScoreDefault", "9.5");
    EXPECT_EQ(korvane::config::AccountThreshold("jo", korvane::config::ReadScannerSettings()), korvane::config::SpamScoreValue{95});
    EXPECT_EQ(Command("jo", "SSC", "         2jo3"), "+OK spam threshold 3.0");
    EXPECT_EQ(korvane::config::AccountThreshold("jo", korvane::config::ReadScannerSettings()), korvane::config::SpamScoreValue{30});
}

// A lesson is read from the user's own quarantine at once; the scanner gets it in the background,
// and a scanner that is not there makes only a log line.
TEST_F(CommandServerTest, LessonsComeOnlyFromTheUsersOwnQuarantine)
{
    const std::string message = "MAIL FROM:<a@b.c>\r\nRCPT TO:<jo@example.com>\r\nDATA\r\nSubject: x\r\n\r\n..dot\r\n";
    for (const char* path : {"Spam/jo/jo@example.com/m1.tmp", "Spam/mary/mary@example.com/m2.tmp", "Spam/admin/m3.tmp"}) {
        std::filesystem::create_directories((DriveC() / path).parent_path());
        std::ofstream(DriveC() / path, std::ios::binary) << message;
    }
    std::filesystem::create_directories(DriveC() / "Spam/jo/jo@example.com");
    std::ofstream(DriveC() / "Spam/jo/jo@example.com/nodata.tmp") << "MAIL FROM:<a@b.c>\r\n";
    std::filesystem::create_symlink(DriveC() / "Spam/mary/mary@example.com/m2.tmp", DriveC() / "Spam/jo/jo@example.com/m4.tmp");
    const std::pair<std::string, std::pair<std::string, std::string>> cases[] = {
        {"jo", {"spam m1", "+OK lesson taken: spam"}},
        {"jo", {"ham m1", "+OK lesson taken: good"}},
        {"jo", {"spam m2", "-ERR no such message"}},  // mary's
        {"jo", {"spam m4", "-ERR no such message"}},  // a link to mary's
        {"jo", {"spam m3", "-ERR no such message"}},  // the administrator's
        {"admin", {"spam m3", "+OK lesson taken: spam"}},
        {"jo", {"spam nodata", "-ERR the message file holds no message"}},
        {"jo", {"spam ..", "-ERR no such message"}},
        {"", {"spam m1", "-ERR no such message"}},
        {"jo", {"junk m1", "-ERR malformed lesson"}},
    };
    for (const auto& [user, command] : cases)
        EXPECT_EQ(Command(user, "LRN", command.first), command.second) << user << " " << command.first;
    ASSERT_TRUE(kvserver::LessonQueue::Shared().WaitUntilDone(60s));
    const std::string log = ServiceLogText(prefix);
    for (const char* line : {"scanner did not learn message m1 of jo as spam: no scanner socket at ",
                             "scanner did not learn message m1 of jo as good: no scanner socket at ",
                             "scanner did not learn message m3 of admin as spam: no scanner socket at "})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    // The message itself stays where it was.
    EXPECT_TRUE(std::filesystem::exists(DriveC() / "Spam/jo/jo@example.com/m1.tmp"));
}

} // namespace

namespace {

// With every worker of the mail side held by recipient checks that wait for the mail server, an
// administrator's command is still answered: command conversations have workers of their own.
TEST(CommandServerWorkersTest, ACommandIsAnsweredWhileCalloutsHoldTheMailWorkers)
{
    testsupport::TempPrefix prefix;
    std::mutex guard;
    std::condition_variable changed;
    int waiting = 0;
    bool released = false, answeredLate = false;
    kvserver::ServerOptions options;
    options.address.s_addr = htonl(INADDR_LOOPBACK);
    options.workers = 2;
    options.mail.recipientReply = [&](const std::string&) {
        std::unique_lock lock(guard);
        ++waiting;
        changed.notify_all();
        answeredLate = !changed.wait_for(lock, 20s, [&] { return released; });
        return kvserver::smtp::RecipientOk;
    };
    options.mail.recipientReplyIsQuick = [](const std::string&) { return false; };
    kvserver::CommandServer server;
    ASSERT_EQ(server.Start(options), err::Success);
    std::vector<std::thread> clients;
    for (int i = 0; i < 2; ++i)
        clients.emplace_back([&] { testsupport::Converse(server.Port(), "HELO c\r\nMAIL FROM:<>\r\nRCPT TO:<jo@example.com>\r\nQUIT\r\n"); });
    {
        std::unique_lock lock(guard);
        EXPECT_TRUE(changed.wait_for(lock, 20s, [&] { return waiting == 2; }));
    }
    const std::string reply = testsupport::Converse(server.Port(), Frame("UID", "jo") + Frame("QIT", ""));
    {
        std::lock_guard lock(guard);
        EXPECT_FALSE(answeredLate) << "the command waited for the callouts";
        released = true;
    }
    changed.notify_all();
    for (std::thread& client : clients)
        client.join();
    EXPECT_NE(reply.find("\r\n+OK\r\n+OK goodbye\r\n"), std::string::npos) << reply;
}

} // namespace
