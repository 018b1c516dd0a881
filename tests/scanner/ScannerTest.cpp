// The content scanner for real: kvscan running Debian's rspamd and Redis, shared by every case of
// this program (its start costs seconds of CPU), each case in a prefix of its own that reaches the
// scanner's folder through a link. The client's checks and lessons, the status kvscan keeps, the
// sockets that no other local account may use, and what users teach through the web object:
// counted by the scanner, and kept across a restart.
#include "../KorvaneEnterprise/ObjectFixture.h"
#include "CommandServer.h"
#include "domain/scanner/ScannerClient.h"
#include "domain/scanner/ScannerStatus.h"
#include "scanner/ReportedSpam.h"
#include "scanner/ScannerLessons.h"
#include "support/Eventually.h"
#include "support/ScannerProcess.h"
#include "support/SmtpSink.h"

#include <algorithm>
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <csignal>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using korvane::scanner::ScannerClient;

namespace {

// The scanner of the whole program, and the prefix it lives in.
class ScannerEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        prefix_ = std::make_unique<testsupport::TempPrefix>();
        scanner_ = std::make_unique<testsupport::ScannerProcess>(prefix_->Path());
        const std::string failure = scanner_->Start();
        ASSERT_EQ(failure, "");
        // What kvscan wrote after its first look, before any case ran.
        testsupport::Eventually(
            [] { return korvane::scanner::ReadScannerStatus().state == korvane::scanner::ScannerState::Running; });
        firstStatus_ = korvane::scanner::ReadScannerStatus();
    }

    void TearDown() override
    {
        EXPECT_TRUE(scanner_->Stop());
        // A clean stop leaves the status stopped, with what was last seen.
        EXPECT_EQ(korvane::scanner::ReadScannerStatus().state, korvane::scanner::ScannerState::Stopped);
        scanner_.reset();
        prefix_.reset();
    }

    testsupport::ScannerProcess& Scanner() { return *scanner_; }
    const korvane::scanner::ScannerStatus& FirstStatus() const { return firstStatus_; }

private:
    std::unique_ptr<testsupport::TempPrefix> prefix_;
    std::unique_ptr<testsupport::ScannerProcess> scanner_;
    korvane::scanner::ScannerStatus firstStatus_;
};

ScannerEnvironment* environment = nullptr;

std::string Words(int count, const std::string& theme)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += theme + std::to_string(i) + (i % 10 == 9 ? "\r\n" : " ");
    return text + "\r\n";
}

std::string Message(const std::string& from, const std::string& subject, const std::string& body)
{
    return "From: " + from + "\r\nTo: jo@example.com\r\nSubject: " + subject +
           "\r\nMessage-ID: <" + subject + "@test.example>\r\nDate: Tue, 15 Dec 2026 10:00:00 +0000\r\n\r\n" + body;
}

TEST(ScannerTest, KvscanKeepsTheScannersStatus)
{
    const korvane::scanner::ScannerStatus& status = environment->FirstStatus();
    EXPECT_EQ(status.state, korvane::scanner::ScannerState::Running);
    EXPECT_EQ(status.version, "3.4");
    EXPECT_EQ(status.learnedSpam, 0u);
    EXPECT_EQ(status.learnedGood, 0u);
    EXPECT_GT(status.updated, 0);
    EXPECT_EQ(korvane::scanner::DescribeScannerState(status.state), "The scanner is running.");
}

// Only the scanner account (and root) reach the sockets: 0600 and its own, and a connection from
// another account is refused even when it has the socket in hand.
TEST(ScannerTest, SocketsAreTheScannerAccountsAlone)
{
    const korvane::scanner::ScannerSockets sockets = environment->Scanner().Sockets();
    const uid_t owner = ::geteuid() == 0 ? ::getpwnam(environment->Scanner().Account().c_str())->pw_uid : ::geteuid();
    for (const fs::path& socket : {sockets.normal, sockets.controller, sockets.redis}) {
        struct stat status{};
        ASSERT_EQ(::lstat(socket.c_str(), &status), 0) << socket;
        EXPECT_TRUE(S_ISSOCK(status.st_mode)) << socket;
        EXPECT_EQ(status.st_mode & 07777, 0600u) << socket;
        EXPECT_EQ(status.st_uid, owner) << socket;
    }
    if (::geteuid() != 0)
        GTEST_SKIP() << "trying another account's connection needs root, to become that account";
    const passwd* other = ::getpwnam("nobody");
    ASSERT_NE(other, nullptr);
    // A socket that everyone may use shows that the way of trying works.
    testsupport::TempPrefix open;
    const fs::path control = open.Path() / "control.sock";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un controlAddress{};
    controlAddress.sun_family = AF_UNIX;
    std::snprintf(controlAddress.sun_path, sizeof controlAddress.sun_path, "%s", control.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&controlAddress), sizeof controlAddress), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ::chmod(control.c_str(), 0666);
    const auto connectsAsOther = [&](const fs::path& socket) {
        // Held by descriptor, so the folders on the way do not decide: the socket's mode does.
        const int held = ::open(socket.c_str(), O_PATH | O_CLOEXEC);
        if (held < 0)
            return -1;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string name = "/proc/self/fd/" + std::to_string(held);
        std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(other->pw_gid) != 0 || ::setuid(other->pw_uid) != 0)
                ::_exit(3);
            // The change of account made the process's /proc entries root's; they are its own again.
            ::prctl(PR_SET_DUMPABLE, 1);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            const int connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
            ::_exit(connected == 0 ? 0 : errno == EACCES ? 1 : 2);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(held);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(connectsAsOther(control), 0);
    ::close(listener);
    for (const fs::path& socket : {sockets.normal, sockets.controller, sockets.redis})
        EXPECT_EQ(connectsAsOther(socket), 1) << socket << ": 1 is a refusal (EACCES)";
    // Root itself gets through.
    EXPECT_TRUE(ScannerClient(sockets).Statistics(5s).transport == korvane::scanner::Transport::Answered);
}

TEST(ScannerTest, ACheckGivesTheScoreTheActionAndTheRules)
{
    const ScannerClient client(environment->Scanner().Sockets());
    korvane::scanner::CheckRequest request;
    request.clientAddress = "192.0.2.10";
    request.helo = "mx.test.example";
    request.sender = "offers@cheap.example";
    request.recipients = {"jo@example.com", "mary@example.com"};
    request.queueId = "0123abcd";
    // rspamd's own test pattern for spam: rejected, whatever else the rules say.
    request.message = Message("offers@cheap.example", "gtube",
                              "XJS*C4JDBQADN1.NSBN3*2IDNEN*GTUBE-STANDARD-ANTI-UBE-TEST-EMAIL*C.34X\r\n");
    const korvane::scanner::CheckOutcome gtube = client.Check(request);
    ASSERT_TRUE(gtube.Answered()) << gtube.problem;
    EXPECT_EQ(gtube.action, "reject");
    const auto named = [](const korvane::scanner::CheckOutcome& outcome, const std::string& name) {
        return std::find_if(outcome.symbols.begin(), outcome.symbols.end(), [&](const auto& s) { return s.name == name; });
    };
    EXPECT_NE(named(gtube, "GTUBE"), gtube.symbols.end());

    request.message = Message("friend@test.example", "lunch", "Shall we meet for lunch on Friday at noon?\r\n");
    const korvane::scanner::CheckOutcome plain = client.Check(request);
    ASSERT_TRUE(plain.Answered()) << plain.problem;
    EXPECT_NE(plain.action, "reject");
    ASSERT_FALSE(plain.symbols.empty());
    for (std::size_t i = 1; i < plain.symbols.size(); ++i)
        EXPECT_GE(plain.symbols[i - 1].score, plain.symbols[i].score) << "highest score first";
    // The envelope reached rspamd: its sender is not the header's.
    EXPECT_NE(named(plain, "FROM_NEQ_ENVFROM"), plain.symbols.end());
    // And each rule comes with what rspamd says it means.
    const auto known = named(plain, "MIME_GOOD");
    ASSERT_NE(known, plain.symbols.end());
    EXPECT_EQ(known->description, "Known content-type");
    EXPECT_EQ(known->options, std::vector<std::string>{"text/plain"});
}

// kvscan starts rspamd and Redis again when they end, however they ended.
TEST(ScannerTest, ScannerProgramsThatEndAreStartedAgain)
{
    const ScannerClient client(environment->Scanner().Sockets());
    const std::vector<pid_t> before = environment->Scanner().Children();
    ASSERT_EQ(before.size(), 2u) << "rspamd and Redis";
    for (const pid_t child : before)
        ::kill(child, SIGKILL);
    const bool answered = testsupport::Eventually([&] {
        const std::vector<pid_t> after = environment->Scanner().Children();
        const bool renewed = after.size() == 2 && std::none_of(after.begin(), after.end(), [&](pid_t pid) {
            return std::find(before.begin(), before.end(), pid) != before.end();
        });
        return renewed && client.Statistics(2s).transport == korvane::scanner::Transport::Answered;
    });
    EXPECT_TRUE(answered) << environment->Scanner().EventLog();
    const std::string log = environment->Scanner().EventLog();
    EXPECT_NE(log.find("rspamd ended: starting it again"), std::string::npos) << log;
    EXPECT_NE(log.find("Redis ended: starting it again"), std::string::npos) << log;
}

// Users teach the scanner through the web object: a deleted message was spam, a salvaged one good.
// The counts move, and Redis keeps them when the scanner restarts.
class LessonsTest : public ObjectFixture {
protected:
    void SetUp() override
    {
        ObjectFixture::SetUp();
        fs::create_symlink(environment->Scanner().Folder(), prefix.Path() / "scan");
        SetConfigText("Program Path", "C:\\Korvane\\");
        SetConfigText("KorvaneServer", "127.0.0.1");
        SetConfigText("MailServerName", "127.0.0.2");
        fs::create_directories(prefix.Path() / "drive_c" / "Korvane");
        kvserver::ServerOptions options;
        options.address.s_addr = htonl(INADDR_LOOPBACK);
        options.idleLimit = 5s;
        ASSERT_EQ(server.Start(options), platform::err::Success);
        MapPort(25, server.Port());
    }

    std::string ServiceLog() const
    {
        std::ifstream in(prefix.Path() / "log" / "kvserver.log", std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }

    void Put(const std::string& relative, const std::string& message)
    {
        PutFile(relative, "MAIL FROM:<a@test.example>\r\nRCPT TO:<jo@example.com>\r\nDATA\r\n" + message);
    }

    kvserver::CommandServer server;
};

// A report of missed spam: each message attached whole is learned as spam, nothing else of the
// report (its own text, an attached file).
std::string Report(const std::string& attached)
{
    return "From: jo@example.com\r\nTo: spam-report@example.com\r\nSubject: missed\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
           "--b1\r\nContent-Type: text/plain\r\n\r\n" + Words(20, "reportnote") +
           "--b1\r\nContent-Type: message/rfc822\r\n\r\n" + attached +
           "--b1\r\nContent-Type: application/octet-stream\r\n\r\n" + Words(20, "binaryblob") + "--b1--\r\n";
}

TEST_F(LessonsTest, DeletedSalvagedAndReportedMessagesMoveTheCountsWhichOutliveARestart)
{
    const ScannerClient client(environment->Scanner().Sockets());
    Put("jo/jo@example.com/5001.tmp", Message("offers@cheap.example", "watches", Words(40, "cheapwatch")));
    Put("jo/jo@example.com/5002.tmp", Message("friend@test.example", "minutes", Words(40, "meetingnote")));
    Put("mary/mary@example.com/5003.tmp", Message("x@test.example", "marys", Words(40, "marysword")));
    {
        testsupport::SmtpSink mail(true, "127.0.0.2", server.Port());
        korvane::KorvaneEnterprise& jo = SignedIn("jo");
        platform::com::Bstr good(u"5002"), spam(u"5001"), marys(u"5003");
        jo.SalvageMsg(good.Get());
        ASSERT_EQ(mail.Count(), 1);
        jo.DeleteMsg(spam.Get());
        // Another user's message teaches nothing and stays.
        jo.DeleteMsg(marys.Get());
        EXPECT_TRUE(fs::exists(Spam() / "mary/mary@example.com/5003.tmp"));
    }
    const kvserver::ReportOutcome reported =
        kvserver::LearnReportedSpam(Report(Message("deals@cheap.example", "pills", Words(40, "cheappill"))), "jo@example.com");
    EXPECT_EQ(reported.attached, 1u);
    EXPECT_EQ(reported.handedOver, 1u);
    EXPECT_FALSE(fs::exists(Spam() / "jo/jo@example.com/5001.tmp"));
    EXPECT_FALSE(fs::exists(Spam() / "jo/jo@example.com/5002.tmp"));
    ASSERT_TRUE(kvserver::LessonQueue::Shared().WaitUntilDone(120s));
    const std::string log = ServiceLog();
    EXPECT_NE(log.find("scanner learned message 5001 of jo as spam"), std::string::npos) << log;
    EXPECT_NE(log.find("scanner learned message 5002 of jo as good"), std::string::npos) << log;
    EXPECT_NE(log.find("LRN for \"jo\": -ERR no such message"), std::string::npos) << log;
    EXPECT_EQ(log.find("message 5003"), std::string::npos) << log;
    EXPECT_NE(log.find("scanner learned a message reported by jo@example.com as spam"), std::string::npos) << log;

    // rspamd counts what it learned again at its start; Redis kept it.
    ASSERT_TRUE(environment->Scanner().Stop());
    ASSERT_EQ(environment->Scanner().Start(), "");
    // Its first count comes a moment after its controller listens.
    const std::uint64_t spam = environment->FirstStatus().learnedSpam + 2, good = environment->FirstStatus().learnedGood + 1;
    korvane::scanner::ScannerStatistics after;
    testsupport::Eventually([&] {
        after = client.Statistics(10s);
        return after.learnedSpam >= spam && after.learnedGood >= good;
    });
    ASSERT_EQ(after.transport, korvane::scanner::Transport::Answered) << after.problem;
    EXPECT_EQ(after.learnedSpam, spam);
    EXPECT_EQ(after.learnedGood, good);
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    environment = new ScannerEnvironment;
    ::testing::AddGlobalTestEnvironment(environment);
    return RUN_ALL_TESTS();
}
