// The site in headless Chromium, driven by Playwright (e2e/flows.mjs), against real processes in
// the case's own prefix: kvweb with nginx and the page module, kvserver.exe started by the
// service manager, and a scripted loopback mail server at 127.0.0.2 for POP3 and SMTP
// (SMTP on the same mapped port 25 as the filtering service on 127.0.0.1).
#include "SiteFixture.h"

#include "registry/Registry.h"
#include "services/ServiceRecord.h"
#include "services/ServiceTypes.h"
#include "support/ControlDaemonProcess.h"
#include "support/Eventually.h"
#include "support/FreePort.h"
#include "support/RunProgram.h"
#include "support/ScriptedPeer.h"
#include "support/SmtpRecorder.h"
#include "webwire/WebSites.h"

#include "domain/digest/DigestToken.h"
#include "domain/verdict/MessageText.h"

#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace platform;
using testsupport::RunProgram;

namespace {

constexpr const char* Service = "Korvane Enterprise";

class BrowserFlowsTest : public SiteFixture {
protected:
    void SetUp() override
    {
        SiteFixture::SetUp();
        if (HasFailure())
            return;
        // The flows sign in several times within seconds, as an office behind one address does:
        // the default per-address sign-in limit must let them through.
        LayOutQuarantine();
        BeforeFilteringServiceStarts();
        if (HasFailure())
            return;
        StartFilteringService();
        StartControlDaemon();
        StartKvweb();
    }

    void TearDown() override
    {
        if (auto record = services::ReadLiveRecord(Service))
            ::kill(record->pid, SIGKILL);
        daemon.Stop();
        SiteFixture::TearDown();
    }

    virtual void BeforeFilteringServiceStarts() {}

    // As root the page host runs as the case's web account, which cannot write the registry: its
    // Start and Stop go to the service manager's daemon, which must grant them, as `kvweb install`
    // does. As a normal user the page host is the registry's owner and controls the service itself.
    void StartControlDaemon()
    {
        if (::geteuid() != 0)
            return;
        ASSERT_EQ(RunProgram(KVSC_PATH, {"access", Service, webAccount, "query,start,stop"}).exitCode, 0);
        // The case runs kvweb itself, as a child: the daemon's boot must not start a second one.
        registry::Key web;
        ASSERT_EQ(registry::Key::Open(registry::RootKey::LocalMachine,
                                      "System\\CurrentControlSet\\Services\\World Wide Web Publishing",
                                      registry::Access::ReadWrite, web), err::Success);
        ASSERT_EQ(web.SetDword("Start", static_cast<std::uint32_t>(services::StartType::Demand)), err::Success);
        ASSERT_TRUE(daemon.Start()) << "the service manager's daemon did not come up";
    }

    // Thirty messages for "jo", one of them with markup in its subject and body.
    void LayOutQuarantine()
    {
        const fs::path folder = LinuxPathOf("C:\\Spam\\jo\\jo@example.com");
        fs::create_directories(folder);
        for (int i = 1; i <= 30; ++i) {
            const std::string subject = i == 7 ? "<script>alert('subject')</script>" : i == 3 ? "Quarterly report" : "Offer number " + std::to_string(i);
            const std::string body = i == 7 ? "<script>alert('body')</script>\r\n<img src=\"http://192.0.2.1/x.png\">\r\n" : "Hello\r\n";
            const fs::path file = folder / ("m" + std::to_string(i) + ".tmp");
            std::ofstream(file, std::ios::binary) << "HELO there\r\nMAIL FROM:<sender" << i << "@example.org>\r\nRCPT TO:<jo@example.com>\r\nDATA\r\n"
                                                  << "From: sender" << i << "@example.org\r\nSubject: " << subject << "\r\n\r\n" << body;
            const struct timespec times[2] = {{1765800000 + i * 3600, 0}, {1765800000 + i * 3600, 0}};
            ::utimensat(AT_FDCWD, file.c_str(), times, 0);
        }
        ShareWithWebAccount(LinuxPathOf("C:\\Spam"));
    }

    void StartFilteringService()
    {
        ASSERT_EQ(RunProgram(KVSC_PATH, {"create", Service, KVSERVER_PATH}).exitCode, 0);
        ASSERT_EQ(RunProgram(KVSC_PATH, {"start", Service}).exitCode, 0);
        ASSERT_TRUE(testsupport::Eventually([&] { return testsupport::PortAccepting(mailPort); }));
    }

    std::string ScreenshotFolder(const std::string& name) const
    {
        const std::string shots = std::string(SCREENSHOT_DIR) + "/" + name + (::geteuid() == 0 ? "root" : "user");
        fs::remove_all(shots); // no picture of an earlier run stays
        fs::create_directories(shots);
        return shots;
    }

    std::string SiteAddress() const { return "http://127.0.0.1:" + std::to_string(httpPort) + "/korvane/"; }

    testsupport::ControlDaemonProcess daemon{KVSC_PATH};
};

std::size_t Occurrences(const std::string& text, const std::string& what)
{
    std::size_t count = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

TEST_F(BrowserFlowsTest, UserAndAdministratorFlowsInChromium)
{
    const std::string shots = ScreenshotFolder("");
    const auto before = services::ReadLiveRecord(Service);
    ASSERT_TRUE(before);
    const auto run = RunProgram("/usr/bin/node", {E2E_FOLDER "/flows.mjs", SiteAddress(), shots});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err << EventLog();
    // The salvaged messages reached the mail server whole.
    std::string delivered;
    for (const std::string& text : smtpPeer->Received())
        delivered += text;
    EXPECT_NE(delivered.find("RCPT TO:<jo@example.com>"), std::string::npos) << delivered;
    EXPECT_NE(delivered.find("Subject: Offer number 29"), std::string::npos) << delivered;
    // Stop and Start on the status page ended the service's process and started a new one.
    const auto after = services::ReadLiveRecord(Service);
    ASSERT_TRUE(after);
    EXPECT_NE(after->pid, before->pid);
    // The page size the administrator saved went through the service into the key.
    registry::Key config;
    std::uint32_t pageSize = 0;
    ASSERT_EQ(registry::Key::Open(registry::RootKey::LocalMachine, "System\\CurrentControlSet\\Services\\Korvane Enterprise",
                                  registry::Access::Read, config), err::Success);
    EXPECT_EQ(config.QueryDword("SitePageSize", pageSize), err::Success);
    EXPECT_EQ(pageSize, 10u);
}

// A digest's Salvage link, made here as the filtering service makes it, followed and confirmed in
// Chromium: the message goes to the mail server once and leaves the quarantine, and the link,
// a tampered one and an expired one are refused from then on.
// The filtering service writes the quarantine index and the page host reads it, each as the
// installation runs them (as root: the service as root, the page host as the web account in the
// shared group); the page host never writes it.
TEST_F(BrowserFlowsTest, ThePageHostReadsTheIndexTheServiceWrites)
{
    const fs::path index = prefix.Path() / "quarantine-index.db";
    const std::string jar = (prefix.Path() / "admin-cookies").string();
    const HttpAnswer form = Get("/korvane/login", {"-c", jar});
    std::smatch csrf;
    ASSERT_TRUE(std::regex_search(form.body, csrf, std::regex("name=\"csrf\" value=\"([0-9a-f]+)\""))) << form.body;
    ASSERT_EQ(Get("/korvane/login", {"-b", jar, "-c", jar, "--data", "csrf=" + csrf[1].str() + "&user=admin&password=korvane"}).status,
              303);
    std::string status;
    ASSERT_TRUE(testsupport::Eventually([&] {
        status = Get("/korvane/admin/status", {"-b", jar}).body;
        return status.find("30 messages for 1 account") != std::string::npos;
    })) << status;
    struct stat service {};
    ASSERT_EQ(::stat(index.c_str(), &service), 0);
    for (const char* suffix : {"", "-wal", "-shm"}) {
        struct stat file {};
        ASSERT_EQ(::stat((index.string() + suffix).c_str(), &file), 0) << suffix;
        EXPECT_EQ(file.st_uid, service.st_uid) << suffix << ": written by the service alone";
        EXPECT_EQ(file.st_mode & 07777, 0640u) << suffix;
    }
}

TEST_F(BrowserFlowsTest, ADigestLinkConfirmedInChromiumSalvagesOnce)
{
    using domain::digest::DigestAction;
    using domain::digest::DigestLink;
    const auto secret = domain::digest::DigestSecret::LoadOrCreate();
    ASSERT_TRUE(secret);
    // The maker gives the key the shared group when it knows it; the group was made moments ago
    // by this case's kvweb install, which an earlier lookup may not have seen yet.
    if (::geteuid() == 0) {
        const struct group* group = ::getgrnam((webAccount + "g").c_str());
        ASSERT_NE(group, nullptr);
        ASSERT_EQ(::chown(domain::digest::DigestSecretPath().c_str(), 0, group->gr_gid), 0);
    }
    const std::int64_t now = std::time(nullptr);
    const std::string salvage = secret->Sign(DigestLink{"jo", "m5", DigestAction::Salvage, now + 3600});
    const std::string other = secret->Sign(DigestLink{"jo", "m6", DigestAction::Delete, now + 3600});
    std::string tampered = secret->Sign(DigestLink{"jo", "m6", DigestAction::Salvage, now + 3600});
    tampered.back() = tampered.back() == 'A' ? 'B' : 'A';
    const std::string expired = secret->Sign(DigestLink{"jo", "m6", DigestAction::Salvage, now - 1});
    // Tokens are base64url and dots: nothing to escape in JSON.
    const std::string links = R"({"salvage":")" + salvage + R"(","subject":"Offer number 5","other":")" + other +
                              R"(","tampered":")" + tampered + R"(","expired":")" + expired + R"("})";
    const auto run = RunProgram("/usr/bin/node", {E2E_FOLDER "/digest.mjs", SiteAddress(), ScreenshotFolder("digest-"), links});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err << EventLog();
    std::string delivered;
    for (const std::string& text : smtpPeer->Received())
        delivered += text;
    EXPECT_EQ(Occurrences(delivered, "Subject: Offer number 5\r\n"), 1u) << delivered;
    const fs::path quarantine = LinuxPathOf("C:\\Spam\\jo\\jo@example.com");
    EXPECT_FALSE(fs::exists(quarantine / "m5.tmp"));
    EXPECT_TRUE(fs::exists(quarantine / "m6.tmp"));
}

// The whole story: jo has chosen the digest, due every hour of every day, so kvserver.exe sends it
// at its first look after start to a real mail server (aiosmtpd, in place of the scripted one),
// which salvaged mail then reaches too. The Salvage link is taken from the mail as it came.
class DigestStoryTest : public BrowserFlowsTest {
protected:
    void BeforeFilteringServiceStarts() override
    {
        const std::string configKey = "System\\CurrentControlSet\\Services\\Korvane Enterprise";
        registry::Key config, domains, jo;
        ASSERT_EQ(registry::Key::Create(registry::RootKey::LocalMachine, configKey, registry::Access::ReadWrite, config),
                  err::Success);
        config.SetString("DigestHours", "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23");
        config.SetString("DigestDays", "Mon,Tue,Wed,Thu,Fri,Sat,Sun");
        config.SetString("DigestSender", "digest@example.com");
        config.SetString("SitePublicAddress", "http://127.0.0.1:" + std::to_string(httpPort) + "/");
        ASSERT_EQ(registry::Key::Create(registry::RootKey::LocalMachine, configKey + "\\Domains", registry::Access::ReadWrite,
                                        domains), err::Success);
        domains.SetString("example.com", "");
        ASSERT_EQ(registry::Key::Create(registry::RootKey::LocalMachine, configKey + "\\Accounts\\jo",
                                        registry::Access::ReadWrite, jo), err::Success);
        jo.SetString("Digest", "1");
        smtpPeer.reset();
        mailServer = std::make_unique<testsupport::SmtpRecorder>(prefix.Path() / "mailserver", "127.0.0.2", mailPort);
        ASSERT_TRUE(mailServer->Ready()) << "python3-aiosmtpd (scripts/setup) is needed";
    }

    // The digest's links to this site, in the order the mail holds them.
    std::vector<std::string> LinksIn(const std::string& mail) const
    {
        const std::string text = korvane::DecodeQuotedPrintable(mail);
        const std::regex link("http://127\\.0\\.0\\.1:" + std::to_string(httpPort) + "/korvane/digest\\?t=[A-Za-z0-9._-]+");
        std::vector<std::string> links;
        for (std::sregex_iterator it(text.begin(), text.end(), link), end; it != end; ++it)
            if (links.empty() || links.back() != it->str()) // the HTML part after the plain one
                links.push_back(it->str());
        return links;
    }

    std::unique_ptr<testsupport::SmtpRecorder> mailServer;
};

TEST_F(DigestStoryTest, JosDigestArrivesAndItsSalvageLinkDeliversTheMessageOnce)
{
    using domain::digest::DigestAction;
    std::vector<testsupport::RecordedMail> mails;
    ASSERT_TRUE(testsupport::Eventually([&] { return !(mails = mailServer->Mails()).empty(); }))
        << "no digest came";
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].recipients, std::vector<std::string>{"jo@example.com"});
    EXPECT_NE(mails[0].content.find("Subject: Quarantine digest"), std::string::npos) << mails[0].content.substr(0, 600);

    const std::vector<std::string> links = LinksIn(mails[0].content);
    ASSERT_GE(links.size(), 6u) << mails[0].content;
    const auto secret = domain::digest::DigestSecret::Load();
    ASSERT_TRUE(secret) << "the test cannot read the key the service made";
    const auto tokenOf = [](const std::string& link) { return link.substr(link.find("?t=") + 3); };
    domain::digest::DigestLink salvage, other;
    ASSERT_EQ(secret->Verify(tokenOf(links[0]), std::time(nullptr), salvage), domain::digest::TokenCheck::Valid);
    ASSERT_EQ(salvage.action, DigestAction::Salvage);
    ASSERT_EQ(salvage.account, "jo");
    ASSERT_EQ(secret->Verify(tokenOf(links[5]), std::time(nullptr), other), domain::digest::TokenCheck::Valid);
    ASSERT_NE(other.messageId, salvage.messageId);
    const std::string subject = "Offer number " + salvage.messageId.substr(1); // m30: "Offer number 30"
    std::string tampered = tokenOf(links[0]);
    tampered.back() = tampered.back() == 'A' ? 'B' : 'A';
    const std::string expired = secret->Sign(domain::digest::DigestLink{"jo", other.messageId, DigestAction::Salvage,
                                                                        std::time(nullptr) - 1});
    const std::string arguments = R"({"salvage":")" + links[0] + R"(","subject":")" + subject + R"(","other":")" + links[5] +
                                  R"(","tampered":")" + tampered + R"(","expired":")" + expired + R"(","settings":true})";
    const auto run = RunProgram("/usr/bin/node", {E2E_FOLDER "/digest.mjs", SiteAddress(), ScreenshotFolder("story-"), arguments});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err << EventLog();

    // The message reached jo's mailbox once (besides the digest that lists it), and left the
    // quarantine; the other stayed.
    std::size_t delivered = 0;
    for (const testsupport::RecordedMail& mail : mailServer->Mails())
        if (mail.from != "digest@example.com" && mail.recipients == std::vector<std::string>{"jo@example.com"} &&
            mail.content.find("Subject: " + subject + "\r\n") != std::string::npos)
            ++delivered;
    EXPECT_EQ(delivered, 1u);
    const fs::path quarantine = LinuxPathOf("C:\\Spam\\jo\\jo@example.com");
    EXPECT_FALSE(fs::exists(quarantine / (salvage.messageId + ".tmp")));
    EXPECT_TRUE(fs::exists(quarantine / (other.messageId + ".tmp")));
    // jo's choice, turned off on the settings page, went through the service into the account's values.
    registry::Key jo;
    std::string choice;
    ASSERT_EQ(registry::Key::Open(registry::RootKey::LocalMachine,
                                  "System\\CurrentControlSet\\Services\\Korvane Enterprise\\Accounts\\jo",
                                  registry::Access::Read, jo), err::Success);
    EXPECT_EQ(jo.QueryString("Digest", 16, choice), err::Success);
    EXPECT_EQ(choice, "0");
}

} // namespace
