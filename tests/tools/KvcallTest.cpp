/*
 * Runs the kvcall tool as a child process in each case's own TempPrefix, with arguments and an
 * optional script, and checks its exit code, output and side effects. The first test checks
 * SplitScriptLine directly. KvcallTest registers the library in SetUp. Cases then write the
 * registry values the object reads, and start scripted peers or an LDAP server on loopback; the
 * Ports key maps the well-known port numbers to the ports these actually listen on.
 */
#include "ScriptLine.h"
#include "registry/Registry.h"
#include "support/RunProgram.h"
#include "support/ScriptedPeer.h"
#include "support/SlapdServer.h"
#include "support/TempPrefix.h"

#include <filesystem>
#include "registry/Registry.h"
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

using testsupport::RunProgram;

namespace {

TEST(ScriptLineTest, SplitsAsAShellDoes)
{
    using Words = std::vector<std::string>;
    // Single quotes keep backslashes literal. Double quotes turn \" into a quote but leave \n as
    // two characters. $'...' turns \r\n into CR LF and \' into a quote. Quoted and bare parts that
    // touch join into one word: a' b 'c gives "a b c". An empty line gives no words.
    const std::pair<std::string, Words> cases[] = {
        {"SetCurrentUser jo", {"SetCurrentUser", "jo"}},
        {"  LogMsg   a  ", {"LogMsg", "a"}},
        {"LogMsg ''", {"LogMsg", ""}},
        {"LogMsg \"\" x", {"LogMsg", "", "x"}},
        {"LogMsg 'C:\\Spam\\'", {"LogMsg", "C:\\Spam\\"}},
        {"LogMsg C:\\\\Spam", {"LogMsg", "C:\\Spam"}},
        {"LogMsg \"say \\\"hi\\\" \\n\"", {"LogMsg", "say \"hi\" \\n"}},
        {"LogMsg a' b 'c", {"LogMsg", "a b c"}},
        {"LogMsg a\\ b", {"LogMsg", "a b"}},
        {"ImportAddressBook $'Email\\r\\na@b.c\\r\\n' x", {"ImportAddressBook", "Email\r\na@b.c\r\n", "x"}},
        {"LogMsg $'it\\'s'", {"LogMsg", "it's"}},
        {"", {}},
    };
    for (const auto& [line, words] : cases) {
        std::string error;
        const auto split = kvcall::SplitScriptLine(line, error);
        ASSERT_TRUE(split.has_value()) << line << ": " << error;
        EXPECT_EQ(*split, words) << line;
    }
    // An unclosed single, double or $' quote fails, and error must say why.
    for (const char* bad : {"LogMsg 'open", "LogMsg \"open", "LogMsg $'open"}) {
        std::string error;
        EXPECT_FALSE(kvcall::SplitScriptLine(bad, error).has_value()) << bad;
        EXPECT_FALSE(error.empty());
    }
}

// The versioned name. One case below uses the name without the trailing number.
constexpr const char* ProgId = "KorvaneEnterprise.KorvaneEnte.1";

class KvcallTest : public ::testing::Test {
protected:
    // The library is registered silently before every case, into that case's fresh prefix.
    void SetUp() override { ASSERT_EQ(RunProgram(REGSVR32_PATH, {"/s", KORVANE_DLL_PATH}).exitCode, 0); }

    testsupport::ProgramResult Kvcall(const std::vector<std::string>& arguments, const std::string& script = {})
    {
        return RunProgram(KVCALL_PATH, arguments, script);
    }

    void SetDebugMode(std::uint32_t mode)
    {
        using namespace platform::registry;
        Key key;
        ASSERT_EQ(Key::Create(RootKey::LocalMachine, "System\\CurrentControlSet\\Services\\Korvane Enterprise",
                              Access::ReadWrite, key), platform::err::Success);
        ASSERT_EQ(key.SetDword("Debug Mode", mode), platform::err::Success);
    }

    // The file where the object's debug log is expected to appear, under the prefix's drive_c
    // folder.
    std::filesystem::path LogFile() const { return prefix.Path() / "drive_c" / "quill.txt"; }

    testsupport::TempPrefix prefix;
};

TEST_F(KvcallTest, ScriptRunsOnOneInstanceInAFreshProcess)
{
    SetDebugMode(1);
    // The script mixes a comment line and a blank line with the calls. Exit 0 shows both were
    // skipped, since an unknown method makes the exit code non-zero.
    const auto result = Kvcall({ProgId}, "SetCurrentUser jo\nLogMsg hello\n# a comment\n\nLogoff\n");
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // Nothing in this process reloaded the settings, so the debug switch is still off.
    EXPECT_FALSE(std::filesystem::exists(LogFile()));
}

// The web object's debug log is the group's to share, whoever starts the object and with whatever
// umask: from a root shell (022) others would read it, from a private one (077) the group not.
TEST_F(KvcallTest, TheDebugLogIsTheGroupsWhateverTheCallersUmask)
{
    SetDebugMode(1);
    for (const mode_t mask : {mode_t{022}, mode_t{077}}) {
        // The log is removed each round, so the mode checked is the one given when this run
        // creates it.
        std::filesystem::remove(LogFile());
        const mode_t before = ::umask(mask);
        const auto result = Kvcall({ProgId}, "GetSettingValue ''\nLogMsg hello\n");
        ::umask(before);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        struct stat info {};
        ASSERT_EQ(::stat(LogFile().c_str(), &info), 0) << "umask " << std::oct << mask;
        // Only the permission bits are compared, so the file-type bits in st_mode do not matter.
        EXPECT_EQ(info.st_mode & 07777, 0660u) << "umask " << std::oct << mask;
    }
}

TEST_F(KvcallTest, VersionIndependentProgIdAndOneCallFromTheCommandLine)
{
    // A single call given on the command line, with --json, prints one line: the method, the
    // HRESULT in eight hex digits, and a null result.
    const auto result = Kvcall({"--json", "KorvaneEnterprise.KorvaneEnterp", "SetCurrentUser", "jo"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "{\"call\":\"SetCurrentUser\",\"hresult\":\"0x00000000\",\"result\":null}\n");
}

TEST_F(KvcallTest, FailuresAreExplainedAndStopTheScript)
{
    struct Case {
        std::vector<std::string> arguments;
        std::string script;
        std::string says;
    };
    // In the fifth case, Logoff succeeds and NoSuchMethod fails. The message expected is "unknown
    // method", not the "wrong number of arguments" that SetCurrentUser with no argument would
    // give, which shows the script stopped at the first failure.
    const Case cases[] = {
        {{"No.Such.Class"}, "", "no class is registered"},
        {{ProgId, "Frobnicate"}, "", "unknown method"},
        {{ProgId, "SetCurrentUser"}, "", "wrong number of arguments"},
        {{ProgId, "Logoff", "extra"}, "", "wrong number of arguments"},
        {{ProgId}, "Logoff\nNoSuchMethod\nSetCurrentUser", "unknown method"},
        {{ProgId}, "LogMsg 'unterminated", "unterminated"},
    };
    for (const Case& c : cases) {
        const auto result = Kvcall(c.arguments, c.script);
        EXPECT_NE(result.exitCode, 0) << c.says;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
    }
    // With no arguments at all the exit code is 2, apart from the 1 a failed call gives in the
    // cases below.
    EXPECT_EQ(Kvcall({}).exitCode, 2);
}

TEST_F(KvcallTest, JsonLinesCarryTheHresultAndKeepTheObjectsOwnOutputAway)
{
    // The non-ASCII argument must still give a success line. Bogus gives a non-zero HRESULT but
    // still its own JSON line, and the run exits 1. The object's own message goes to standard
    // error, so standard output holds only the JSON lines.
    const auto result = Kvcall({"--json", ProgId}, "SetCurrentUser 'jos\u00E9'\nBogus\n");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "{\"call\":\"SetCurrentUser\",\"hresult\":\"0x00000000\",\"result\":null}\n"
                          "{\"call\":\"Bogus\",\"hresult\":\"0x80020006\",\"result\":null}\n");
    EXPECT_NE(result.err.find("socket layer terminated"), std::string::npos) << result.err;
}

TEST_F(KvcallTest, AChangeTravelsToTheFilteringService)
{
    using namespace platform::registry;
    // The peer stands in for the filtering service for one connection. The Ports key below sends
    // the object's port-25 connections to it.
    testsupport::ScriptedPeer peer({testsupport::PeerConversation{testsupport::Reply("220 ready\r\n"), false, {},
                                                                  testsupport::Reply("+OK\r\n")}});
    Key ports, config;
    ASSERT_EQ(Key::Create(RootKey::LocalMachine, "Software\\Korvane\\Platform\\Ports", Access::ReadWrite, ports),
              platform::err::Success);
    ports.SetDword("25", peer.Port());
    ASSERT_EQ(Key::Create(RootKey::LocalMachine, "System\\CurrentControlSet\\Services\\Korvane Enterprise",
                          Access::ReadWrite, config), platform::err::Success);
    config.SetString("KorvaneServer", "127.0.0.1");
    SetDebugMode(1);

    const auto result = Kvcall({ProgId}, "SetCurrentUser jo\nAddFriend a@b.c\n");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    peer.Stop();
    EXPECT_EQ(peer.Received(), (std::vector<std::string>{"KVE 1.0UID0000000002jo\r\nKVE 1.0AFD0000000005a@b.c\r\n"
                                                         "KVE 1.0QIT0000000000\r\n"}));
    std::ifstream in(LogFile(), std::ios::binary);
    const std::string log((std::istreambuf_iterator<char>(in)), {});
    // Each entry is looked for anywhere in the log, so whatever the log writes before the " : "
    // does not matter.
    for (const char* line : {" : connecting to :127.0.0.1\r\n", " : sending: KVE 1.0AFD0000000005a@b.c\r\r\n", " : done\r\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line << " in\n" << log;
}

TEST_F(KvcallTest, SignInAndSalvage)
{
    using namespace platform::registry;
    using testsupport::PeerConversation;
    using testsupport::Reply;
    auto run = [&](const std::string& finalReply) {
        testsupport::ScriptedPeer service({PeerConversation{Reply("220 ready\r\n"), false, {}, Reply("+OK\r\n")}});
        testsupport::ScriptedPeer pop3({PeerConversation{Reply("+OK POP3\r\n"), false, {}, Reply("+OK\r\n")}}, "127.0.0.3");
        testsupport::ScriptedPeer smtp({PeerConversation{Reply("220 mail\r\n"), false,
                                                         {Reply("250 hi\r\n"), Reply("250 ok\r\n"), Reply("250 ok\r\n"),
                                                          Reply("354 go\r\n"), Reply(finalReply)},
                                                         Reply("221 bye\r\n"), true}},
                                       "127.0.0.2", service.Port());
        Key ports, config;
        Key::Create(RootKey::LocalMachine, "Software\\Korvane\\Platform\\Ports", Access::ReadWrite, ports);
        ports.SetDword("25", service.Port());
        ports.SetDword("110", pop3.Port());
        Key::Create(RootKey::LocalMachine, "System\\CurrentControlSet\\Services\\Korvane Enterprise", Access::ReadWrite, config);
        config.SetString("KorvaneServer", "127.0.0.1");
        config.SetString("MailServerName", "127.0.0.2");
        config.SetString("MailPath", "C:\\Spam\\");
        Key account;
        Key::Create(RootKey::LocalMachine, "System\\CurrentControlSet\\Services\\Korvane Enterprise\\Accounts\\jo",
                    Access::ReadWrite, account);
        account.SetString("AlternateMailServer", "127.0.0.3");
        const auto folder = prefix.Path() / "drive_c" / "Spam" / "jo" / "jo@example.com";
        std::filesystem::create_directories(folder);
        // The quarantined file holds the SMTP envelope commands followed by the message, as the
        // service stored it.
        std::ofstream(folder / "m1.tmp", std::ios::binary) << "MAIL FROM:<a@b.c>\r\nRCPT TO:<jo@example.com>\r\nDATA\r\n"
                                                              "Subject: wanted\r\n\r\nbody\r\n";
        // Login is checked against the alternate POP3 server with USER and PASS, as the assertion
        // on pop3 below shows.
        const auto result = Kvcall({"--json", ProgId}, "Login jo secret\nGetHeaderCount\nSalvageMsg m1\n");
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_NE(result.out.find("{\"call\":\"Login\",\"hresult\":\"0x00000000\",\"result\":1}"), std::string::npos)
            << result.out;
        EXPECT_NE(result.out.find("\"call\":\"GetHeaderCount\",\"hresult\":\"0x00000000\",\"result\":1}"),
                  std::string::npos) << "the sign-in made jo the current user";
        smtp.Stop();
        service.Stop();
        pop3.Stop();
        EXPECT_EQ(pop3.Received().at(0), "USER jo\r\nPASS secret\r\nQUIT\r\n");
        // The stored envelope and message reach the mail server as they were written, ended by the
        // final dot.
        EXPECT_NE(smtp.Received().at(0).find("MAIL FROM:<a@b.c>\r\nRCPT TO:<jo@example.com>\r\nDATA\r\n"
                                             "Subject: wanted\r\n\r\nbody\r\n \r\n.\r\n"),
                  std::string::npos);
        bool deleted = false;
        for (const std::string& conversation : service.Received())
            deleted |= conversation.find("KVE 1.0DEL0000000002m1\r\n") != std::string::npos;
        return deleted;
    };
    // A 250 after the final dot leads to a delete of m1 on the service. A 554 leaves m1 in place.
    EXPECT_TRUE(run("250 queued\r\n"));
    EXPECT_FALSE(run("554 no thanks\r\n"));
}

TEST_F(KvcallTest, DirectoryQueryCreatesAccountsThatGetAccountsLists)
{
    using namespace platform::registry;
    std::string people;
    // Builds LDIF for three people, each entry ended by a blank line, with uid and mail that the
    // query turns into accounts.
    for (const char* id : {"ann", "bob", "cy"})
        people += std::string("dn: uid=") + id + ",dc=example,dc=com\nobjectClass: inetOrgPerson\ncn: " + id + "\nsn: " +
                  id + "\nuid: " + id + "\nmail: " + id + "@example.com\n\n";
    testsupport::SlapdServer server(prefix.Path() / "ldap", people, testsupport::AnonymousSearch::Allowed);
    Key ports, config;
    Key::Create(RootKey::LocalMachine, "Software\\Korvane\\Platform\\Ports", Access::ReadWrite, ports);
    ports.SetDword("389", server.Port());
    Key::Create(RootKey::LocalMachine, "System\\CurrentControlSet\\Services\\Korvane Enterprise", Access::ReadWrite, config);
    config.SetString("MailPath", "C:\\Spam\\");
    std::filesystem::create_directories(prefix.Path() / "drive_c" / "Spam");
    // The empty bind name and password rely on the server allowing anonymous search.
    const auto result = Kvcall({ProgId}, "SetCurrentUser admin\nQueryServerForMailboxes 127.0.0.1 '' ''\nGetAccounts\n");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    for (const char* id : {"ann", "bob", "cy"}) {
        // GetAccounts prints each account on its own CR LF line. The query also made a folder per
        // account and address under MailPath.
        EXPECT_NE(result.out.find(std::string(id) + "\r\n"), std::string::npos) << result.out;
        EXPECT_TRUE(std::filesystem::is_directory(prefix.Path() / "drive_c" / "Spam" / id / (std::string(id) + "@example.com")));
    }
}

TEST_F(KvcallTest, UnregisteredClassCannotBeCreated)
{
    // Unregistering first means the same ProgId now fails with exit 1 and an explanation.
    ASSERT_EQ(RunProgram(REGSVR32_PATH, {"/u", "/s", KORVANE_DLL_PATH}).exitCode, 0);
    const auto result = Kvcall({ProgId, "Logoff"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("no class is registered"), std::string::npos) << result.err;
}

} // namespace
