/*
 * Tests LoadSettings and SaveSettings against the key at ConfigKeyPath. It covers which values are
 * written and in what order, and how they are stored: texts with their NUL, passwords scrambled
 * with ScrambleWhole. It also covers the limits of reading and how the Domains subkey, whose value
 * names are the domains, is brought in line on save. The cases show that a save deletes only names
 * this record loaded or saved earlier, and leaves names written by anyone else.
 */
#include "KvinstallFixture.h"
#include "WidgetDriver.h"
#include "domain/config/Scramble.h"

#include <algorithm>

namespace kvtest {
namespace {

namespace reg = platform::registry;
namespace err = platform::err;
using ConfigAppTest = KvinstallFixture;

std::vector<std::string> ValueNames(const reg::Key& key)
{
    std::vector<std::string> names;
    std::string name;
    // Stops at the first index for which EnumValue does not return Success, so names come out in
    // enumeration order.
    for (std::uint32_t i = 0; key.EnumValue(i, 512, name) == err::Success; ++i)
        names.push_back(name);
    return names;
}

TEST_F(ConfigAppTest, MissingKeyFailsAndLeavesTheRecordAlone)
{
    // Both fields are set first, so the test can show that a failed load leaves them as they were.
    app.KorvaneServer = "kept";
    app.WebSiteId = 7;
    // Nothing creates the key in this test, so the load fails with FileNotFound.
    EXPECT_EQ(app.LoadSettings(), err::FileNotFound);
    EXPECT_EQ(app.KorvaneServer, "kept");
    EXPECT_EQ(app.WebSiteId, 7u);
}

TEST_F(ConfigAppTest, SaveWritesTheValuesInOrderAsTextsWithTheirNul)
{
    app.KorvaneServer = "korvane.example.com";
    app.MailServerName = "mail.example.com";
    app.MailPath = "C:\\Spam\\";
    app.UserName = "relay";
    app.Password = "secret";
    app.WebSiteId = 3;
    // AdminPwd is set but must not be among the written values.
    app.AdminPwd = "never written";
    app.Domains = {"b.example.com", "a.example.com"};
    ASSERT_EQ(app.SaveSettings(), err::Success);

    const reg::Key key = ConfigKey();
    // Exactly six values in this order; Domains is a subkey, not a value.
    EXPECT_EQ(ValueNames(key), (std::vector<std::string>{"KorvaneServer", "MailServerName", "MailPath", "UserName",
                                                         "Password", "WebSiteId"}));
    // A text is stored with its terminating NUL, so the 19-character server name takes 20 bytes.
    EXPECT_EQ(StoredBytes(kvinstall::ConfigKeyPath, "KorvaneServer"), std::string("korvane.example.com\0", 20));
    EXPECT_EQ(StoredBytes(kvinstall::ConfigKeyPath, "UserName"), std::string("relay\0", 6));
    // The password is stored scrambled, followed by its NUL.
    EXPECT_EQ(StoredBytes(kvinstall::ConfigKeyPath, "Password"), korvane::ScrambleWhole("secret") + '\0');
    std::uint32_t site = 0;
    EXPECT_EQ(key.QueryDword("WebSiteId", site), err::Success);
    EXPECT_EQ(site, 3u);
    EXPECT_EQ(StoredDomains(), (std::vector<std::string>{"b.example.com", "a.example.com"}));
    // Each domain is a value whose data is an empty text, that is, a single NUL byte.
    EXPECT_EQ(StoredBytes((std::string(kvinstall::ConfigKeyPath) + "\\Domains").c_str(), "a.example.com"),
              std::string(1, '\0'));
}

TEST_F(ConfigAppTest, LoadReadsEveryValueAndUnscramblesBothPasswords)
{
    const reg::Key key = ConfigKey();
    key.SetString("MailServerName", "mail");
    key.SetString("KorvaneServer", "gate");
    key.SetString("MailPath", "D:\\Mail\\");
    key.SetString("UserName", "relay");
    // Both passwords are stored scrambled, and the load must return them in plain text.
    key.SetString("Password", korvane::ScrambleWhole("pw"));
    key.SetString("AdminPwd", korvane::ScrambleWhole("admin pw"));
    key.SetDword("WebSiteId", 9);
    reg::Key domains;
    key.CreateSubKey("Domains", reg::Access::Write, domains);
    for (const char* name : {"zeta.org", "Alpha.net", "mid.com"})
        domains.SetString(name, "");
    ASSERT_EQ(app.LoadSettings(), err::Success);
    EXPECT_EQ(app.MailServerName, "mail");
    EXPECT_EQ(app.KorvaneServer, "gate");
    EXPECT_EQ(app.MailPath, "D:\\Mail\\");
    EXPECT_EQ(app.UserName, "relay");
    EXPECT_EQ(app.Password, "pw");
    EXPECT_EQ(app.AdminPwd, "admin pw");
    EXPECT_EQ(app.WebSiteId, 9u);
    // Domains come back in enumeration order, not sorted; here that is the order they were
    // written.
    EXPECT_EQ(app.Domains, (std::vector<std::string>{"zeta.org", "Alpha.net", "mid.com"}));
}

TEST_F(ConfigAppTest, TextsReadThroughA256ByteBuffer)
{
    const reg::Key key = ConfigKey();
    // 255 characters plus the NUL fill the 256-byte buffer and are read in full; 256 plus the NUL
    // need 257, so the value reads as empty and overwrites "before".
    key.SetString("KorvaneServer", std::string(255, 'k'));
    key.SetString("MailServerName", std::string(256, 'm')); // with its NUL, too long for the buffer
    // A value with an unrelated name is ignored; with no WebSiteId stored, the field ends as 0.
    key.SetDword("Unrelated", 1);
    app.MailServerName = "before";
    ASSERT_EQ(app.LoadSettings(), err::Success);
    EXPECT_EQ(app.KorvaneServer, std::string(255, 'k'));
    EXPECT_EQ(app.MailServerName, "");
    EXPECT_EQ(app.WebSiteId, 0u);
}

TEST_F(ConfigAppTest, NonAsciiPasswordSurvivesLoadAndSaveByteForByte)
{
    // e acute, a byte that code page 1252 leaves undefined, and a pound sign.
    const std::string password = "p\xE9\x81\xA3x";
    const std::string stored = korvane::ScrambleWhole(password);
    ConfigKey().SetString("Password", stored);
    ASSERT_EQ(app.LoadSettings(), err::Success);
    EXPECT_EQ(app.Password, password);
    ASSERT_EQ(app.SaveSettings(), err::Success);
    // The bytes stored after the round trip are identical, so no code-page conversion touched the
    // password.
    EXPECT_EQ(StoredBytes(kvinstall::ConfigKeyPath, "Password"), stored + '\0');
}

// What the key holds after a domain list is loaded, changed and saved.
struct DomainCase {
    const char* what;
    std::vector<std::string> inKey;          // before the program starts
    std::vector<std::string> saved;          // the list when it is saved
    std::vector<std::string> addedMeanwhile; // by another writer after the load
    std::vector<std::string> expected;       // in the key afterwards, in enumeration order
};

// Names the case in test output (gtest would otherwise print its bytes).
[[maybe_unused]] void PrintTo(const DomainCase& c, std::ostream* os) { *os << c.what; }

// Runs OnlyDeletedLoadedNamesGo once for each DomainCase below.
class DomainRemovalTest : public KvinstallFixture, public testing::WithParamInterface<DomainCase> {};

TEST_P(DomainRemovalTest, OnlyDeletedLoadedNamesGo)
{
    const DomainCase& c = GetParam();
    reg::Key domains;
    ConfigKey().CreateSubKey("Domains", reg::Access::Write, domains);
    for (const std::string& name : c.inKey)
        domains.SetString(name, "");
    ASSERT_EQ(app.LoadSettings(), err::Success);
    // These names were written after the load and are unknown to app, so the save must leave them
    // in place.
    for (const std::string& name : c.addedMeanwhile)
        domains.SetString(name, "");
    app.Domains = c.saved;
    ASSERT_EQ(app.SaveSettings(), err::Success);
    EXPECT_EQ(StoredDomains(), c.expected);
}

// A duplicate in the saved list is written once. "A.COM" leaves the stored "a.com" as it was, so
// names compare without regard to case. A name deleted and then added back before saving stays.
INSTANTIATE_TEST_SUITE_P(
    Cases, DomainRemovalTest,
    testing::Values(
        DomainCase{"unchanged (a Cancel that saves)", {"a.com", "b.com"}, {"a.com", "b.com"}, {}, {"a.com", "b.com"}},
        DomainCase{"one deleted", {"a.com", "b.com", "c.com"}, {"a.com", "c.com"}, {}, {"a.com", "c.com"}},
        DomainCase{"deleted then added again", {"a.com", "b.com"}, {"a.com", "b.com"}, {}, {"a.com", "b.com"}},
        DomainCase{"a duplicate remains", {"a.com", "b.com"}, {"a.com", "a.com"}, {}, {"a.com"}},
        DomainCase{"an edit that changes only case", {"a.com", "b.com"}, {"A.COM", "b.com"}, {}, {"a.com", "b.com"}},
        DomainCase{"another writer's name stays", {"a.com", "b.com"}, {"a.com"}, {"new.com"}, {"a.com", "new.com"}},
        DomainCase{"a new name is added", {"a.com"}, {"a.com", "z.com"}, {}, {"a.com", "z.com"}}),
    [](const testing::TestParamInfo<DomainCase>& param) { return "Case" + std::to_string(param.index); });

TEST_F(ConfigAppTest, ADomainAddedAndDeletedInOneRunGoesToo)
{
    // The first save writes temp.com and the second, without it, removes it: names saved in this
    // run count the same as loaded ones.
    app.Domains = {"a.com", "temp.com"};
    ASSERT_EQ(app.SaveSettings(), err::Success);
    app.Domains = {"a.com"};
    ASSERT_EQ(app.SaveSettings(), err::Success);
    EXPECT_EQ(StoredDomains(), (std::vector<std::string>{"a.com"}));
}

} // namespace
} // namespace kvtest
