// Looks for due digests, one after another at chosen times, in-process against a mail server
// that keeps what it takes: each digest lists only what is new since the one before, and a look
// that finds nothing new sends nothing.
#include "digest/DigestTimer.h"
#include "index/QuarantineIndex.h"
#include "registry/Registry.h"
#include "domain/config/ConfigKeyNames.h"
#include "support/SmtpSink.h"
#include "support/TempPrefix.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <filesystem>
#include <fstream>

using namespace platform::registry;

namespace {

constexpr std::int64_t Day = 86400LL * 1'000'000'000;

class DigestRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Key config, ports;
        ASSERT_EQ(Key::Create(RootKey::LocalMachine, korvane::config::KeyPath, Access::ReadWrite, config), platform::err::Success);
        config.SetString("MailPath", "C:\\Spam\\");
        config.SetString("MailServerName", "127.0.0.2");
        config.SetString("DigestDays", "Mon,Tue,Wed,Thu,Fri,Sat,Sun");
        config.SetDword("DigestDefault", 1);
        Key::Create(RootKey::LocalMachine, "Software\\Korvane\\Platform\\Ports", Access::ReadWrite, ports);
        ports.SetDword("25", sink.Port());
        route.ownAddress.s_addr = htonl(INADDR_LOOPBACK);
        route.hostName = "gateway";
    }

    void PutMessage(const std::string& id, const std::string& subject)
    {
        const auto folder = prefix.Path() / "drive_c" / "Spam" / "jo" / "jo@example.com";
        std::filesystem::create_directories(folder);
        std::ofstream(folder / (id + ".tmp"), std::ios::binary)
            << "MAIL FROM:<a@example.org>\r\nRCPT TO:<jo@example.com>\r\nDATA\r\nSubject: " << subject << "\r\n\r\nx\r\n";
    }

    static std::int64_t Now()
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    }

    testsupport::TempPrefix prefix;
    testsupport::SmtpSink sink{true, "127.0.0.2"};
    kvserver::DigestRoute route;
    std::map<std::string, std::int64_t> retryAfter;
};

TEST_F(DigestRunTest, EachDigestListsWhatIsNewAndNothingNewSendsNothing)
{
    PutMessage("1001", "subject-one");
    PutMessage("1002", "subject-two");
    const std::int64_t start = Now();
    EXPECT_EQ(kvserver::RunDueDigests(route, start, retryAfter), 1);
    ASSERT_EQ(sink.Messages().size(), 1u);
    EXPECT_NE(sink.Messages()[0].data.find("2 messages"), std::string::npos);

    // A minute later: not due again. A day later: due, but nothing new, so no mail.
    EXPECT_EQ(kvserver::RunDueDigests(route, start + 60'000'000'000LL, retryAfter), 0);
    EXPECT_EQ(kvserver::RunDueDigests(route, start + Day, retryAfter), 0);
    EXPECT_EQ(sink.Messages().size(), 1u);

    // Something new since the first digest: the next digest lists it alone. (The clock cannot be
    // moved for a file, so the last run goes back to the first digest instead.)
    PutMessage("1003", "subject-three");
    Key jo;
    Key::Open(RootKey::LocalMachine, std::string(korvane::config::KeyPath) + "\\Accounts\\jo", Access::ReadWrite, jo);
    ASSERT_EQ(jo.SetString("LastDigest", std::to_string(start)), platform::err::Success);
    EXPECT_EQ(kvserver::RunDueDigests(route, start + 2 * Day, retryAfter), 1);
    ASSERT_EQ(sink.Messages().size(), 2u);
    const std::string second = sink.Messages()[1].data;
    EXPECT_NE(second.find("1 message held"), std::string::npos);
    EXPECT_NE(second.find("subject-three"), std::string::npos);
    EXPECT_EQ(second.find("subject-one"), std::string::npos);
}

// Whoever may write in the quarantine may plant links there; the service, as root, follows none:
// a linked message file or address folder is not read, and nothing of its target reaches a mail.
TEST_F(DigestRunTest, LinksPlantedInTheQuarantineAreNotFollowed)
{
    const auto outside = prefix.Path() / "outside";
    std::filesystem::create_directories(outside / "folder");
    std::ofstream(outside / "secret.txt", std::ios::binary) << "MAIL FROM:<root@example.org>\r\nSubject: root-only-text\r\n";
    std::ofstream(outside / "folder" / "2001.tmp", std::ios::binary) << "MAIL FROM:<x@example.org>\r\nSubject: behind-a-link\r\n";
    PutMessage("1001", "subject-one");
    const auto account = prefix.Path() / "drive_c" / "Spam" / "jo";
    std::filesystem::create_symlink(outside / "secret.txt", account / "jo@example.com" / "1002.tmp");
    std::filesystem::create_directory_symlink(outside / "folder", account / "linked@example.com");
    EXPECT_EQ(kvserver::RunDueDigests(route, Now(), retryAfter), 1);
    ASSERT_EQ(sink.Messages().size(), 1u);
    const std::string mail = sink.Messages()[0].data;
    EXPECT_NE(mail.find("1 message held"), std::string::npos);
    EXPECT_NE(mail.find("subject-one"), std::string::npos);
    for (const char* hidden : {"root-only-text", "behind-a-link", "linked@example.com"})
        EXPECT_EQ(mail.find(hidden), std::string::npos) << hidden;
}

// With the service's index of the quarantine, a digest lists what the walk over the files lists:
// a message the service placed, and one placed by hand after the index was made, which the check
// before the digest finds.
TEST_F(DigestRunTest, WithTheIndexADigestListsWhatTheFilesHoldHandPlacedOnesToo)
{
    PutMessage("1001", "subject-one");
    kvserver::QuarantineIndex index({prefix.Path() / "quarantine-index.db"});
    const kvserver::ActiveQuarantineIndex active(index);
    index.Start();
    ASSERT_TRUE(index.CheckNow().checked);
    PutMessage("1002", "subject-by-hand");
    EXPECT_EQ(kvserver::RunDueDigests(route, Now(), retryAfter), 1);
    index.Stop();
    ASSERT_EQ(sink.Messages().size(), 1u);
    const std::string mail = sink.Messages()[0].data;
    EXPECT_NE(mail.find("2 messages held"), std::string::npos);
    for (const char* subject : {"subject-one", "subject-by-hand"})
        EXPECT_NE(mail.find(subject), std::string::npos) << subject;
}

} // namespace
