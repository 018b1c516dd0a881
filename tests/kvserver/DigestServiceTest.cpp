// Quarantine digests from the real kvserver.exe in a prefix of its own to a real mail server
// (aiosmtpd): what the mail holds, to whom it goes, how it signs in, and when nothing goes.
#include "domain/config/Scramble.h"
#include "domain/digest/DigestToken.h"
#include "domain/verdict/MessageText.h"
#include "registry/Registry.h"
#include "support/Eventually.h"
#include "support/FreePort.h"
#include "support/SmtpRecorder.h"
#include "support/TempPrefix.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace platform;
using namespace platform::registry;
using namespace std::chrono_literals;

namespace {

constexpr const char* ConfigKey = "System\\CurrentControlSet\\Services\\Korvane Enterprise";

class DigestServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Key config, domains;
        ASSERT_EQ(Key::Create(RootKey::LocalMachine, ConfigKey, Access::ReadWrite, config), err::Success);
        config.SetString("MailPath", "C:\\Spam\\");
        config.SetString("KorvaneServer", "127.0.0.1");
        config.SetString("MailServerName", "127.0.0.2");
        // Every hour of every day: with no digest yet, one is due at the service's first look.
        config.SetString("DigestHours", "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23");
        config.SetString("DigestDays", "Mon,Tue,Wed,Thu,Fri,Sat,Sun");
        config.SetString("SitePublicAddress", "https://mail.example.com/");
        config.SetDword("DigestDefault", 1);
        Key::Create(RootKey::LocalMachine, std::string(ConfigKey) + "\\Domains", Access::ReadWrite, domains);
        domains.SetString("example.com", "");
        ChoosePort();
    }

    void TearDown() override { StopService(); }

    // The case's port 25, for the service at 127.0.0.1 and the mail server at 127.0.0.2.
    void ChoosePort()
    {
        Key ports;
        ASSERT_EQ(Key::Create(RootKey::LocalMachine, "Software\\Korvane\\Platform\\Ports", Access::ReadWrite, ports),
                  err::Success);
        port = testsupport::FreePort();
        ASSERT_EQ(ports.SetDword("25", port), err::Success);
    }

    // The mail server at 127.0.0.2 on the case's port, signing in with `user` when one is given;
    // made anew when the case chooses another port (here too, when its port was taken).
    testsupport::SmtpRecorder& MailServer(const std::string& user = {}, const std::string& password = {})
    {
        recorderLogin = {user, password};
        for (int choice = 0; choice < 5; ++choice) {
            recorder.emplace(prefix.Path() / "mailserver", "127.0.0.2", port, user, password);
            if (recorder->Ready())
                break;
            ChoosePort();
        }
        return *recorder;
    }

    void SetConfig(const std::string& name, const std::string& text, const std::string& sub = "")
    {
        Key key;
        Key::Create(RootKey::LocalMachine, std::string(ConfigKey) + (sub.empty() ? "" : "\\" + sub), Access::ReadWrite, key);
        key.SetString(name, text);
    }

    void SetConfigDword(const std::string& name, std::uint32_t value)
    {
        Key key;
        Key::Create(RootKey::LocalMachine, ConfigKey, Access::ReadWrite, key);
        key.SetDword(name, value);
    }

    std::filesystem::path Spam() const { return prefix.Path() / "drive_c" / "Spam"; }

    // A quarantined message, as the service writes them, dated `age` ago.
    void PutMessage(const std::string& relative, const std::string& sender, const std::string& subject,
                    std::chrono::seconds age = 0s, std::size_t bodyBytes = 10)
    {
        const std::filesystem::path path = Spam() / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << "MAIL FROM:<" << sender << ">\r\nRCPT TO:<jo@example.com>\r\nDATA\r\n"
                                              << "From: " << sender << "\r\nSubject: " << subject << "\r\n\r\n"
                                              << std::string(bodyBytes, 'b') << "\r\n";
        std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - age);
    }

    std::string LogText() const
    {
        std::ifstream in(prefix.Path() / "log" / "kvserver.log", std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }

    // kvserver.exe until its first look for due digests has ended: the look comes at its start and
    // is made whatever comes next, so the service is stopped as soon as it listens.
    // Another program may take the port between the case choosing it and the service binding it:
    // the service then says so and ends, and the case chooses again (with its mail server).
    void RunServiceOnce()
    {
        std::filesystem::create_directories(Spam());
        const auto logged = [&](const std::string& text) {
            const std::string log = LogText();
            std::size_t count = 0;
            for (std::size_t at = 0; (at = log.find(text, at)) != std::string::npos; ++at)
                ++count;
            return count;
        };
        for (int choice = 0; choice < 5; ++choice) {
            const std::size_t listened = logged("listening on "), refused = logged("cannot listen on ");
            service = ::fork();
            if (service == 0) {
                const int devNull = ::open("/dev/null", O_RDWR);
                ::dup2(devNull, STDOUT_FILENO);
                ::dup2(devNull, STDERR_FILENO);
                ::execl(KVSERVER_PATH, KVSERVER_PATH, "--foreground", static_cast<char*>(nullptr));
                ::_exit(127);
            }
            bool listening = false;
            ASSERT_TRUE(testsupport::Eventually([&] {
                listening = logged("listening on ") > listened;
                return listening || logged("cannot listen on ") > refused;
            })) << "the service said nothing of its port\n" << LogText();
            StopService();
            if (listening)
                return;
            ChoosePort();
            if (recorder)
                MailServer(recorderLogin.first, recorderLogin.second);
        }
        FAIL() << "every port chosen was taken before the service could bind it\n" << LogText();
    }

    void StopService()
    {
        if (service > 0) {
            ::kill(service, SIGTERM);
            int status = 0;
            ::waitpid(service, &status, 0);
            service = -1;
        }
    }

    testsupport::TempPrefix prefix;
    std::uint16_t port = 0;
    pid_t service = -1;
    std::optional<testsupport::SmtpRecorder> recorder;
    std::pair<std::string, std::string> recorderLogin;
};

struct MailParts {
    std::string head, plain, html;
};

MailParts Decode(const std::string& content)
{
    MailParts parts;
    parts.head = content.substr(0, content.find("\r\n\r\n"));
    const std::regex part("--=_korvane_digest\r\nContent-Type: (text/\\w+); charset=UTF-8\r\n"
                          "Content-Transfer-Encoding: quoted-printable\r\n\r\n");
    for (std::sregex_iterator it(content.begin(), content.end(), part), end; it != end; ++it) {
        const std::size_t start = static_cast<std::size_t>(it->position() + it->length());
        const std::string body = korvane::DecodeQuotedPrintable(content.substr(start, content.find("\r\n--=_korvane_digest", start) - start));
        ((*it)[1] == "text/html" ? parts.html : parts.plain) = body;
    }
    return parts;
}

std::vector<std::string> Tokens(const std::string& text)
{
    std::vector<std::string> tokens;
    const std::regex link("https://mail\\.example\\.com/korvane/digest\\?t=([A-Za-z0-9._-]+)");
    for (std::sregex_iterator it(text.begin(), text.end(), link), end; it != end; ++it)
        tokens.push_back((*it)[1]);
    return tokens;
}

TEST_F(DigestServiceTest, OneDigestNewestFirstWithLinksThatVerify)
{
    testsupport::SmtpRecorder& mailServer = MailServer();
    ASSERT_TRUE(mailServer.Ready()) << "python3-aiosmtpd (scripts/setup) is needed";
    SetConfigDword("DigestMaxLines", 4);
    PutMessage("jo/jo@example.com/1001.tmp", "ann@example.org", "oldest", 4000s);
    PutMessage("jo/jo@example.com/1002.tmp", "bob@example.org", "second", 3000s, 5000);
    PutMessage("jo/jo@example.com/1003.tmp", "\"><script>alert(1)</script>@evil.example", "<b onclick=x>win</b> & more", 2000s);
    PutMessage("jo/jo@example.com/1004.tmp", "dan@example.org", "newest", 1000s);
    PutMessage("jo/jo.smith@example.com/1005.tmp", "eve@example.org", "=?UTF-8?B?w6l0w6k=?=", 3500s);
    PutMessage("jo/jo@example.com/notes.txt", "x@example.org", "not a message");
    RunServiceOnce();

    const auto mails = mailServer.Mails();
    ASSERT_EQ(mails.size(), 1u) << LogText();
    const testsupport::RecordedMail& mail = mails[0];
    // The account's first address (in alphabetical order), from the first hosted domain's postmaster.
    EXPECT_EQ(mail.recipients, std::vector<std::string>{"jo.smith@example.com"});
    EXPECT_EQ(mail.from, "postmaster@example.com");
    EXPECT_EQ(mail.login, std::nullopt);
    const MailParts parts = Decode(mail.content);
    EXPECT_NE(parts.head.find("Subject: Quarantine digest: 5 messages held for you"), std::string::npos) << parts.head;
    EXPECT_NE(parts.head.find("Content-Type: multipart/alternative"), std::string::npos);
    for (const std::string* text : {&parts.plain, &parts.html}) {
        const std::size_t newest = text->find("newest"), hostile = text->find("win"), second = text->find("second"),
                          accented = text->find("\xc3\xa9t\xc3\xa9");
        ASSERT_NE(newest, std::string::npos) << *text;
        EXPECT_LT(newest, hostile);
        EXPECT_LT(hostile, second);
        EXPECT_LT(second, accented) << *text;
        EXPECT_EQ(text->find("oldest"), std::string::npos) << "beyond the four lines";
        EXPECT_NE(text->find("and 1 more"), std::string::npos);
        EXPECT_EQ(text->find("not a message"), std::string::npos);
        EXPECT_NE(text->find("5 KB"), std::string::npos);
    }
    EXPECT_EQ(parts.html.find("<script"), std::string::npos);
    EXPECT_EQ(parts.html.find("<b onclick"), std::string::npos);
    // The sender as the arrival named it (its angle brackets never reach a header line) and escaped.
    EXPECT_NE(parts.html.find("&quot;scriptalert(1)/script@evil.example"), std::string::npos) << parts.html;
    EXPECT_NE(parts.html.find("&lt;b onclick=x&gt;win&lt;/b&gt; &amp; more"), std::string::npos);

    // The links' tokens verify under the installation's secret, which the service made.
    const auto secret = domain::digest::DigestSecret::Load();
    ASSERT_TRUE(secret.has_value());
    struct stat info{};
    ASSERT_EQ(::stat((prefix.Path() / "digest.key").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    const std::vector<std::string> tokens = Tokens(parts.html);
    ASSERT_EQ(tokens.size(), 12u);
    EXPECT_EQ(Tokens(parts.plain), tokens);
    const char* ids[] = {"1004", "1003", "1002", "1005"};
    const domain::digest::DigestAction actions[] = {domain::digest::DigestAction::Salvage,
                                                    domain::digest::DigestAction::SalvageAndAddFriend,
                                                    domain::digest::DigestAction::Delete};
    const std::int64_t now = std::time(nullptr);
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        domain::digest::DigestLink link;
        ASSERT_EQ(secret->Verify(tokens[i], now, link), domain::digest::TokenCheck::Valid);
        EXPECT_EQ(link.account, "jo");
        EXPECT_EQ(link.messageId, ids[i / 3]);
        EXPECT_EQ(link.action, actions[i % 3]);
        EXPECT_NEAR(static_cast<double>(link.expires), static_cast<double>(now + 14 * 86400), 120.0);
    }
    EXPECT_NE(parts.html.find("href=\"https://mail.example.com/korvane/\""), std::string::npos);

    // The log names the account and the number of lines, and nothing of the content.
    const std::string log = LogText();
    EXPECT_NE(log.find("digest for jo sent: 4 lines and 1 more"), std::string::npos) << log;
    for (const char* content : {"newest", "second", "evil.example", "bob@example.org", "jo.smith@example.com"})
        EXPECT_EQ(log.find(content), std::string::npos) << content;

    // Started again within the same hour: the digest was sent, and is not sent twice.
    RunServiceOnce();
    EXPECT_EQ(mailServer.Mails().size(), 1u);
}

TEST_F(DigestServiceTest, EveryAddressWhenAskedAndSignedInWhenConfigured)
{
    testsupport::SmtpRecorder& mailServer = MailServer("gateway", "s3cret pw");
    ASSERT_TRUE(mailServer.Ready());
    SetConfigDword("DigestAllAddresses", 1);
    SetConfig("DigestSender", "digest@example.net");
    SetConfig("UserName", "gateway");
    SetConfig("Password", korvane::ScrambleWhole("s3cret pw"));
    PutMessage("jo/jo@example.com/1001.tmp", "ann@example.org", "first");
    std::filesystem::create_directories(Spam() / "jo" / "j.o@example.com");
    // A folder whose name is no plain address gets no mail.
    std::filesystem::create_directories(Spam() / "jo" / "x@y>\r\nRCPT TO:<z@example.com");
    RunServiceOnce();
    const auto mails = mailServer.Mails();
    ASSERT_EQ(mails.size(), 1u) << LogText();
    EXPECT_EQ(mails[0].login, "gateway");
    EXPECT_EQ(mails[0].from, "digest@example.net");
    EXPECT_EQ(mails[0].recipients, (std::vector<std::string>{"j.o@example.com", "jo@example.com"}));
    EXPECT_NE(mails[0].content.find("To: j.o@example.com, jo@example.com\r\n"), std::string::npos);
    EXPECT_NE(mails[0].content.find("From: digest@example.net\r\n"), std::string::npos);
}

TEST_F(DigestServiceTest, NoMailWhenOffOrWhenNothingIsHeld)
{
    testsupport::SmtpRecorder& mailServer = MailServer();
    ASSERT_TRUE(mailServer.Ready());
    // jo turned it off; mary has no choice of her own and the administrator's default is off;
    // ann's is on but nothing is held for her; ben's own choice wins over the default.
    SetConfigDword("DigestDefault", 0);
    SetConfig("Digest", "0", "Accounts\\jo");
    SetConfig("Digest", "1", "Accounts\\ben");
    SetConfig("Digest", "1", "Accounts\\ann");
    PutMessage("jo/jo@example.com/1001.tmp", "a@example.org", "for jo");
    PutMessage("mary/mary@example.com/1002.tmp", "a@example.org", "for mary");
    std::filesystem::create_directories(Spam() / "ann" / "ann@example.com");
    PutMessage("ben/ben@example.com/1003.tmp", "a@example.org", "for ben");
    RunServiceOnce();
    const auto mails = mailServer.Mails();
    ASSERT_EQ(mails.size(), 1u) << LogText();
    EXPECT_EQ(mails[0].recipients, std::vector<std::string>{"ben@example.com"});
    EXPECT_NE(LogText().find("digests due for 4 accounts, 1 sent"), std::string::npos) << LogText();
}

TEST_F(DigestServiceTest, WithoutAPublicAddressTheDigestListsWithoutLinks)
{
    testsupport::SmtpRecorder& mailServer = MailServer();
    ASSERT_TRUE(mailServer.Ready());
    SetConfig("SitePublicAddress", "");
    PutMessage("jo/jo@example.com/1001.tmp", "ann@example.org", "held");
    RunServiceOnce();
    const auto mails = mailServer.Mails();
    ASSERT_EQ(mails.size(), 1u) << LogText();
    const MailParts parts = Decode(mails[0].content);
    EXPECT_NE(parts.plain.find("held"), std::string::npos);
    EXPECT_NE(parts.html.find("public address is not configured"), std::string::npos);
    EXPECT_EQ(parts.html.find("href"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(prefix.Path() / "digest.key")) << "no secret is made while no link needs it";
}

TEST_F(DigestServiceTest, AMailServerThatRefusesKeepsTheDigestForLater)
{
    // Nothing listens on 127.0.0.2: the digest is not recorded as sent.
    PutMessage("jo/jo@example.com/1001.tmp", "ann@example.org", "held");
    RunServiceOnce();
    EXPECT_NE(LogText().find("digest for jo not sent: the mail server cannot be reached; tried again in 10 minutes"),
              std::string::npos)
        << LogText();
    Key account;
    std::string last;
    Key::Open(RootKey::LocalMachine, std::string(ConfigKey) + "\\Accounts\\jo", Access::Read, account);
    EXPECT_NE(account.QueryString("LastDigest", 64, last), err::Success);
    // The next start finds it due still, and the mail server is back.
    testsupport::SmtpRecorder& mailServer = MailServer();
    ASSERT_TRUE(mailServer.Ready());
    RunServiceOnce();
    EXPECT_EQ(mailServer.Mails().size(), 1u) << LogText();
}

} // namespace
