#include "mail/MailSpool.h"
#include "mail/MessageFile.h"
#include "domain/config/ConfigKeyNames.h"
#include "domain/config/Scramble.h"
#include "prefix/Prefix.h"
#include "registry/Registry.h"
#include "support/Eventually.h"
#include "support/ScriptedPeer.h"
#include "support/TempPrefix.h"

#include <arpa/inet.h>
#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <csignal>
#include <sys/resource.h>
#include <thread>

using namespace platform::registry;
using namespace testsupport;
using namespace std::chrono_literals;

namespace {

PeerReply Line(std::string text) { return Reply(std::move(text)); }

// A mail server that takes a message for two recipients.
PeerConversation Accepting()
{
    return PeerConversation{Line("220 mail.test\r\n"), false,
                            {Line("250 hi\r\n"), Line("250 ok\r\n"), Line("250 ok\r\n"), Line("250 ok\r\n"), Line("354 go on\r\n"),
                             Line("250 queued\r\n"), Line("221 bye\r\n")},
                            std::nullopt, true};
}

class MailSpoolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(Key::Create(RootKey::LocalMachine, korvane::config::KeyPath, Access::ReadWrite, config), platform::err::Success);
        config.SetString(korvane::config::MailServerName, "127.0.0.2");
        settings.firstPause = 100ms;
        settings.hostName = "gateway.test";
        settings.ownAddress.s_addr = htonl(INADDR_LOOPBACK);
        settings.ownPort = 1;
    }

    void MapSmtpPort(std::uint16_t port)
    {
        Key ports;
        ASSERT_EQ(Key::Create(RootKey::LocalMachine, "Software\\Korvane\\Platform\\Ports", Access::ReadWrite, ports), platform::err::Success);
        ASSERT_EQ(ports.SetDword("25", port), platform::err::Success);
    }

    // In the current prefix (a case may make one of its own), as the service's spool always is.
    std::filesystem::path Folder() const { return platform::prefix::PrefixFolder() / "spool"; }

    // Messages waiting in the spool.
    std::size_t Spooled() const { return kvserver::ReadSpoolFolder(Folder()).waiting.size(); }

    // The spool folder's file names, sorted.
    std::vector<std::string> Files() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(Folder()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // A batch as the spool writes it: one record per id, the fixture's message to `recipients`.
    void WriteBatch(const std::string& name, const std::vector<std::pair<std::string, std::vector<std::string>>>& messages) const
    {
        std::filesystem::create_directories(Folder());
        std::ofstream out(Folder() / (name + ".batch"), std::ios::binary);
        for (const auto& [id, recipients] : messages) {
            const std::string text = kvserver::MessageFileText(mail.sender, recipients, "Subject: " + id + "\r\n\r\nbody\r\n");
            out << kvserver::BatchRecordHeader(id, text.size()) << text;
        }
    }

    std::string Read(const std::string& name) const
    {
        std::ifstream in(Folder() / name, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }

    // Whether the peer has had `count` conversations that ended with QUIT.
    static bool Delivered(const ScriptedPeer& peer, std::size_t count)
    {
        std::size_t done = 0;
        for (const std::string& text : peer.Received())
            done += text.find("QUIT\r\n") != std::string::npos;
        return done >= count;
    }

    // Whether the service's log holds `text`: what the relay says when it gets nowhere.
    bool Logged(const std::string& text) const
    {
        std::ifstream in(prefix.Path() / "log" / "kvserver.log", std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {}).find(text) != std::string::npos;
    }

    TempPrefix prefix;
    Key config;
    kvserver::RelaySettings settings;
    const kvserver::GoodMail mail{"a@b.test", {"jo@example.com", "al@example.com"}, "Subject: hi\r\n\r\n..dot\r\n", ""};
};

TEST_F(MailSpoolTest, RelaysAsItTravelledAndEmptiesTheSpool)
{
    ScriptedPeer server({Accepting()}, "127.0.0.2");
    MapSmtpPort(server.Port());
    kvserver::MailSpool spool(Folder(), settings);
    ASSERT_TRUE(spool.Start());
    ASSERT_TRUE(spool.Keep(mail).has_value());
    ASSERT_TRUE(Eventually([&] { return Delivered(server, 1); }));
    spool.Stop();
    EXPECT_EQ(server.Received().at(0), "EHLO gateway.test\r\nMAIL FROM:<a@b.test>\r\nRCPT TO:<jo@example.com>\r\n"
                                       "RCPT TO:<al@example.com>\r\nDATA\r\nSubject: hi\r\n\r\n..dot\r\n.\r\nQUIT\r\n");
    EXPECT_EQ(Spooled(), 0u);
    EXPECT_TRUE(Files().empty());
    EXPECT_EQ(std::filesystem::status(Folder()).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);
}

TEST_F(MailSpoolTest, SignsInWithAuthLoginWhenAUserNameIsSet)
{
    config.SetString(korvane::config::UserName, "gateway");
    config.SetString(korvane::config::Password, korvane::ScrambleWhole("pw"));
    ScriptedPeer server({PeerConversation{Line("220 mail.test\r\n"), false,
                                          {Line("250 hi\r\n"), Line("334 VXNlcm5hbWU6\r\n"), Line("334 UGFzc3dvcmQ6\r\n"), Line("235 ok\r\n"),
                                           Line("250 ok\r\n"), Line("250 ok\r\n"), Line("250 ok\r\n"), Line("354 go on\r\n"),
                                           Line("250 queued\r\n"), Line("221 bye\r\n")},
                                          std::nullopt, true}},
                        "127.0.0.2");
    MapSmtpPort(server.Port());
    kvserver::MailSpool spool(Folder(), settings);
    ASSERT_TRUE(spool.Start());
    spool.Keep(mail);
    ASSERT_TRUE(Eventually([&] { return Delivered(server, 1); }));
    spool.Stop();
    EXPECT_TRUE(server.Received().at(0).starts_with("EHLO gateway.test\r\nAUTH LOGIN\r\nZ2F0ZXdheQ==\r\ncHc=\r\nMAIL FROM:<a@b.test>\r\n"));
    EXPECT_EQ(Spooled(), 0u);
}

// Down at first: the message stays spooled, also across a restart, and goes once the server is up.
TEST_F(MailSpoolTest, AServerThatIsDownGetsTheMailWhenItComesBack)
{
    MapSmtpPort(1); // nothing listens there
    {
        kvserver::MailSpool spool(Folder(), settings);
        ASSERT_TRUE(spool.Start());
        ASSERT_TRUE(spool.Keep(mail).has_value());
        ASSERT_TRUE(Eventually([&] { return Logged(": the mail server cannot be reached; tried again in "); }));
        EXPECT_EQ(Spooled(), 1u);
    }
    ScriptedPeer server({Accepting()}, "127.0.0.2");
    MapSmtpPort(server.Port());
    kvserver::MailSpool restarted(Folder(), settings);
    ASSERT_TRUE(restarted.Start());
    ASSERT_TRUE(Eventually([&] { return Delivered(server, 1); }));
    restarted.Stop();
    EXPECT_EQ(Spooled(), 0u);
}

// A mail server that takes whatever comes, any number of messages per connection.
PeerConversation TakesEverything()
{
    return PeerConversation{Line("220 mail.test\r\n"), false, {}, Line("250 ok\r\n"), true};
}

// A mail server whose first conversation goes by `replies`; every later one takes whatever comes.
std::vector<PeerConversation> FirstThenEverything(std::vector<PeerReply> replies)
{
    return {PeerConversation{Line("220 mail.test\r\n"), false, std::move(replies), Line("250 ok\r\n"), true}, TakesEverything()};
}

std::string AllReceived(const ScriptedPeer& peer)
{
    std::string all;
    for (const std::string& text : peer.Received())
        all += text;
    return all;
}

// Each recipient stands on its own: the refused one is bounced to the sender from the null
// sender, the other gets the message.
TEST_F(MailSpoolTest, ARefusedRecipientIsBouncedWhileTheOtherGetsTheMessage)
{
    ScriptedPeer server(FirstThenEverything({Line("250 hi\r\n"), Line("250 ok\r\n"), Line("550 no such user\r\n"), Line("250 ok\r\n"),
                                             Line("354 go on\r\n"), Line("250 queued\r\n")}),
                        "127.0.0.2");
    MapSmtpPort(server.Port());
    kvserver::MailSpool spool(Folder(), settings);
    ASSERT_TRUE(spool.Start());
    ASSERT_TRUE(spool.Keep(mail).has_value());
    ASSERT_TRUE(Eventually([&] { return Spooled() == 0 && AllReceived(server).find("no such user\r\n.\r\n") != std::string::npos; }));
    spool.Stop();
    const std::string all = AllReceived(server);
    EXPECT_NE(all.find("RCPT TO:<jo@example.com>\r\nRCPT TO:<al@example.com>\r\nDATA\r\nSubject: hi\r\n\r\n..dot\r\n.\r\n"),
              std::string::npos) << all;
    const std::size_t bounce = all.find("MAIL FROM:<>\r\nRCPT TO:<a@b.test>\r\nDATA\r\n");
    ASSERT_NE(bounce, std::string::npos) << all;
    const std::string text = all.substr(bounce);
    EXPECT_NE(text.find("  jo@example.com: the mail server answered RCPT TO:<jo@example.com> with 550 no such user\r\n"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("al@example.com"), std::string::npos) << text;
    EXPECT_EQ(Spooled(), 0u);
}

// MAIL, RCPT and DATA go in one write to a server that announces PIPELINING (in an EHLO reply
// that may come in pieces), and are answered in order; a server that refuses EHLO gets HELO.
// Whatever the replies, the message follows only a 354 and only for recipients that were taken.
TEST_F(MailSpoolTest, EnvelopeRepliesAreReadInOrderWithOrWithoutPipelining)
{
    const PeerReply pipelining{{"250-mail.test\r\n", "250-PIPELINING\r\n250 8BITMIME\r\n"}, 20ms};
    struct Case {
        const char* name;
        std::vector<PeerReply> replies;
        std::string sent;                  // the first conversation, up to QUIT
        const char* bounced;               // in the bounce to the sender, or nothing
    };
    const Case cases[] = {
        {"one recipient refused",
         {pipelining, Line("250 ok\r\n"), Line("550 no such user\r\n"), Line("250 ok\r\n"), Line("354 go on\r\n"),
          Line("250 queued\r\n")},
         "EHLO gateway.test\r\nMAIL FROM:<a@b.test>\r\nRCPT TO:<jo@example.com>\r\nRCPT TO:<al@example.com>\r\nDATA\r\n"
         "Subject: hi\r\n\r\n..dot\r\n.\r\n",
         "jo@example.com: the mail server answered RCPT TO:<jo@example.com> with 550 no such user"},
        {"MAIL refused",
         {pipelining, Line("550 sender refused\r\n"), Line("503 no MAIL\r\n"), Line("503 no MAIL\r\n"), Line("503 no MAIL\r\n"),
          Line("250 reset\r\n")},
         "EHLO gateway.test\r\nMAIL FROM:<a@b.test>\r\nRCPT TO:<jo@example.com>\r\nRCPT TO:<al@example.com>\r\nDATA\r\n"
         "RSET\r\n",
         "al@example.com: the mail server answered MAIL with 550 sender refused"},
        {"every recipient refused",
         {pipelining, Line("250 ok\r\n"), Line("550 no\r\n"), Line("550 no\r\n"), Line("554 no valid recipients\r\n"),
          Line("250 reset\r\n")},
         "EHLO gateway.test\r\nMAIL FROM:<a@b.test>\r\nRCPT TO:<jo@example.com>\r\nRCPT TO:<al@example.com>\r\nDATA\r\n"
         "RSET\r\n",
         "al@example.com: the mail server answered RCPT TO:<al@example.com> with 550 no"},
        {"EHLO refused",
         {Line("500 what\r\n"), Line("250 hi\r\n"), Line("250 ok\r\n"), Line("250 ok\r\n"), Line("250 ok\r\n"),
          Line("354 go on\r\n"), Line("250 queued\r\n")},
         "EHLO gateway.test\r\nHELO gateway.test\r\nMAIL FROM:<a@b.test>\r\nRCPT TO:<jo@example.com>\r\n"
         "RCPT TO:<al@example.com>\r\nDATA\r\nSubject: hi\r\n\r\n..dot\r\n.\r\n",
         nullptr},
    };
    for (const Case& c : cases) {
        TempPrefix own;
        SetUp();
        // The peer reads a message after DATA only when it answers 354.
        const bool dataFollows = c.sent.ends_with(".\r\n");
        ScriptedPeer server({PeerConversation{Line("220 mail.test\r\n"), false, c.replies, Line("250 ok\r\n"), dataFollows}, TakesEverything()},
                            "127.0.0.2");
        MapSmtpPort(server.Port());
        settings.connections = 1;
        kvserver::MailSpool spool(Folder(), settings);
        ASSERT_TRUE(spool.Start()) << c.name;
        ASSERT_TRUE(spool.Keep(mail).has_value()) << c.name;
        ASSERT_TRUE(Eventually([&] { return Spooled() == 0 && (!c.bounced || AllReceived(server).find(c.bounced) != std::string::npos); }))
            << c.name << ": " << AllReceived(server);
        spool.Stop();
        const std::string first = server.Received().at(0);
        EXPECT_TRUE(first.starts_with(c.sent)) << c.name << ": " << first;
    }
}

// Refused for now, a recipient stays in the spool alone and is tried again; the one who got the
// message does not get it twice. A bounce that is refused too is dropped, never bounced.
TEST_F(MailSpoolTest, ARecipientRefusedForNowIsTriedAgainAlone)
{
    ScriptedPeer server(FirstThenEverything({Line("250 hi\r\n"), Line("250 ok\r\n"), Line("451 try later\r\n"), Line("250 ok\r\n"),
                                             Line("354 go on\r\n"), Line("250 queued\r\n")}),
                        "127.0.0.2");
    MapSmtpPort(server.Port());
    settings.connections = 1;
    settings.keepIdle = 0ms;
    kvserver::MailSpool spool(Folder(), settings);
    ASSERT_TRUE(spool.Start());
    ASSERT_TRUE(spool.Keep(mail).has_value());
    ASSERT_TRUE(Eventually([&] { return server.Connections() >= 2 && Spooled() == 0; }));
    spool.Stop();
    const auto received = server.Received();
    ASSERT_GE(received.size(), 2u);
    EXPECT_NE(received[0].find("RCPT TO:<al@example.com>\r\nDATA\r\n"), std::string::npos) << received[0];
    EXPECT_NE(received[1].find("MAIL FROM:<a@b.test>\r\nRCPT TO:<jo@example.com>\r\nDATA\r\nSubject: hi\r\n\r\n..dot\r\n.\r\n"),
              std::string::npos) << received[1];
    EXPECT_EQ(received[1].find("al@example.com"), std::string::npos) << received[1];
}

// Several messages go over one connection, each whole, and the connection ends with QUIT.
TEST_F(MailSpoolTest, SeveralMessagesShareOneConnection)
{
    ScriptedPeer server({TakesEverything()}, "127.0.0.2");
    MapSmtpPort(server.Port());
    settings.connections = 1;
    std::filesystem::create_directories(Folder());
    kvserver::MailSpool spool(Folder(), settings);
    {
        // Kept while the relay is not running yet, so that all three wait for it together.
        for (int i = 0; i < 3; ++i) {
            kvserver::GoodMail one = mail;
            one.wireData = "Subject: " + std::to_string(i) + "\r\n\r\nbody\r\n";
            ASSERT_TRUE(spool.Keep(one).has_value());
        }
    }
    ASSERT_TRUE(spool.Start());
    ASSERT_TRUE(Eventually([&] { return Delivered(server, 1); }));
    spool.Stop();
    ASSERT_EQ(server.Connections(), 1);
    const std::string all = server.Received().at(0);
    for (int i = 0; i < 3; ++i)
        EXPECT_NE(all.find("DATA\r\nSubject: " + std::to_string(i) + "\r\n\r\nbody\r\n.\r\n"), std::string::npos) << all;
    EXPECT_EQ(Spooled(), 0u);
    EXPECT_TRUE(Files().empty());
}

// Writers that keep messages at the same time share flushes; each hears of its own file only
// once it is in place, whole.
TEST_F(MailSpoolTest, MessagesKeptAtOnceAreAllOnDiskWhenKeepReturns)
{
    MapSmtpPort(1); // nothing listens: everything stays
    settings.firstPause = std::chrono::hours(1);
    kvserver::MailSpool spool(Folder(), settings);
    ASSERT_TRUE(spool.Start());
    std::vector<std::thread> writers;
    std::atomic<int> missing{0};
    for (int w = 0; w < 8; ++w)
        writers.emplace_back([&, w] {
            for (int i = 0; i < 10; ++i) {
                kvserver::GoodMail one = mail;
                one.wireData = "Subject: " + std::to_string(w) + "-" + std::to_string(i) + "\r\n\r\n";
                const auto id = spool.Keep(one);
                std::string text;
                for (const auto& waiting : kvserver::ReadSpoolFolder(Folder()).waiting)
                    if (waiting.id == id)
                        text = kvserver::ReadFileRange(waiting.file, waiting.offset, waiting.length).value_or("");
                missing += !text.ends_with("DATA\r\n" + one.wireData);
            }
        });
    for (std::thread& writer : writers)
        writer.join();
    spool.Stop();
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(Spooled(), 80u);
}

// Batches written by writers at once and emptied by relays at once: every message arrives once,
// and nothing is left behind, no side file either.
TEST_F(MailSpoolTest, ManyWritersAndRelaysAtOnceLeaveAnEmptySpool)
{
    ScriptedPeer server({TakesEverything()}, "127.0.0.2");
    MapSmtpPort(server.Port());
    settings.keepIdle = 0ms;
    kvserver::MailSpool spool(Folder(), settings);
    ASSERT_TRUE(spool.Start());
    std::vector<std::thread> writers;
    std::atomic<int> refused{0};
    for (int w = 0; w < 8; ++w)
        writers.emplace_back([&, w] {
            for (int i = 0; i < 25; ++i) {
                kvserver::GoodMail one = mail;
                one.wireData = "Subject: <" + std::to_string(w * 100 + i) + ">\r\n\r\n";
                refused += !spool.Keep(one).has_value();
            }
        });
    for (std::thread& writer : writers)
        writer.join();
    ASSERT_TRUE(Eventually([&] { return Files().empty(); })) << Files().size() << " files left";
    spool.Stop();
    EXPECT_EQ(refused, 0);
    const std::string all = AllReceived(server);
    for (int w = 0; w < 8; ++w)
        for (int i = 0; i < 25; ++i) {
            const std::string subject = "Subject: <" + std::to_string(w * 100 + i) + ">\r\n";
            const std::size_t first = all.find(subject);
            EXPECT_NE(first, std::string::npos) << subject;
            EXPECT_EQ(all.find(subject, first + 1), std::string::npos) << subject << " twice";
        }
}

// What a writer killed before its rename left is removed at the start, and so is what a service
// killed while removing a finished batch left; whole files with work in them stay.
TEST_F(MailSpoolTest, LeftoversAreRemovedAtTheStart)
{
    MapSmtpPort(1);
    std::filesystem::create_directories(Folder());
    std::ofstream(Folder() / "0123.part") << kvserver::BatchRecordHeader("m1", 99) << "MAIL FROM:<a@b.test>\r\nRCPT TO:<jo@exa";
    std::ofstream(Folder() / "0124.msg") << "MAIL FROM:<a@b.test>\r\nRCPT TO:<jo@example.com>\r\nDATA\r\nSubject: x\r\n\r\n";
    WriteBatch("0125", {{"m2", {"jo@example.com"}}, {"m3", {"jo@example.com"}}});
    std::ofstream(Folder() / "0125.done") << "m2\n";
    WriteBatch("0126", {{"m4", {"jo@example.com"}}});
    std::ofstream(Folder() / "0126.done") << "m4\n"; // all done, killed before the removal
    std::ofstream(Folder() / "0127.done") << "m5\n"; // its batch went, the side file not yet
    kvserver::MailSpool spool(Folder(), settings);
    ASSERT_TRUE(spool.Start());
    spool.Stop();
    EXPECT_EQ(Files(), (std::vector<std::string>{"0124.msg", "0125.batch", "0125.done"}));
    std::vector<std::string> waiting;
    for (const auto& message : kvserver::ReadSpoolFolder(Folder()).waiting)
        waiting.push_back(message.id);
    EXPECT_EQ(waiting, (std::vector<std::string>{"0124", "m3"}));
}

// After a restart only what is not marked done goes: whole messages marked done not at all,
// recipients served already not again. Then the batch and its side file go.
TEST_F(MailSpoolTest, ABatchPartlyDoneSendsOnlyTheRestAfterARestart)
{
    ScriptedPeer server({TakesEverything()}, "127.0.0.2");
    MapSmtpPort(server.Port());
    settings.connections = 1;
    WriteBatch("0200", {{"m1", {"jo@example.com"}}, {"m2", {"jo@example.com", "al@example.com"}}, {"m3", {"jo@example.com", "al@example.com"}}});
    std::ofstream(Folder() / "0200.done") << "m1\nm3 jo@example.com\nm2 al@exa"; // the last line cut short by a kill
    kvserver::MailSpool spool(Folder(), settings);
    ASSERT_TRUE(spool.Start());
    ASSERT_TRUE(Eventually([&] { return Files().empty(); })) << AllReceived(server);
    spool.Stop();
    const std::string all = AllReceived(server);
    EXPECT_EQ(all.find("Subject: m1"), std::string::npos) << all;
    EXPECT_NE(all.find("MAIL FROM:<a@b.test>\r\nRCPT TO:<jo@example.com>\r\nRCPT TO:<al@example.com>\r\nDATA\r\nSubject: m2\r\n\r\nbody\r\n.\r\n"),
              std::string::npos) << all;
    EXPECT_NE(all.find("MAIL FROM:<a@b.test>\r\nRCPT TO:<al@example.com>\r\nDATA\r\nSubject: m3\r\n\r\nbody\r\n.\r\n"), std::string::npos)
        << all;
}

// A message waiting for its retry keeps its batch, the one delivered is marked done in the side
// file, and both files go once the retry has delivered the other.
TEST_F(MailSpoolTest, AMessageWaitingForItsRetryKeepsItsBatch)
{
    // The retry's connection is held until the files have been looked at.
    std::promise<void> retry;
    std::vector<PeerConversation> conversations =
        FirstThenEverything({Line("250 hi\r\n"), Line("250 ok\r\n"), Line("250 ok\r\n"), Line("354 go on\r\n"), Line("250 queued\r\n"),
                             Line("250 ok\r\n"), Line("451 try later\r\n"), Line("250 reset\r\n")});
    conversations[1].heldUntil = retry.get_future().share();
    ScriptedPeer server(conversations, "127.0.0.2");
    MapSmtpPort(server.Port());
    settings.connections = 1;
    settings.keepIdle = 0ms;
    WriteBatch("0300", {{"m1", {"jo@example.com"}}, {"m2", {"al@example.com"}}});
    kvserver::MailSpool spool(Folder(), settings);
    ASSERT_TRUE(spool.Start());
    ASSERT_TRUE(Eventually([&] { return Read("0300.done") == "m1\n"; })) << AllReceived(server);
    EXPECT_EQ(Files(), (std::vector<std::string>{"0300.batch", "0300.done"}));
    EXPECT_EQ(Spooled(), 1u);
    retry.set_value();
    ASSERT_TRUE(Eventually([&] { return Files().empty(); })) << AllReceived(server);
    spool.Stop();
    const auto received = server.Received();
    ASSERT_GE(received.size(), 2u);
    EXPECT_NE(received[0].find("Subject: m1\r\n"), std::string::npos) << received[0];
    EXPECT_NE(received[1].find("RCPT TO:<al@example.com>\r\nDATA\r\nSubject: m2\r\n\r\nbody\r\n.\r\n"), std::string::npos) << received[1];
    EXPECT_EQ(received[1].find("Subject: m1"), std::string::npos) << received[1];
}

// A spool written one file per message, as an earlier version did, is delivered after an upgrade.
TEST_F(MailSpoolTest, AOneMessageFileOfAnEarlierSpoolIsDelivered)
{
    ScriptedPeer server({Accepting()}, "127.0.0.2");
    MapSmtpPort(server.Port());
    std::filesystem::create_directories(Folder());
    std::ofstream(Folder() / "00675f2a1b3c4d5e6f0001.msg", std::ios::binary) << kvserver::MessageFileText(mail.sender, mail.recipients, mail.wireData);
    kvserver::MailSpool spool(Folder(), settings);
    ASSERT_TRUE(spool.Start());
    ASSERT_TRUE(Eventually([&] { return Delivered(server, 1); }));
    ASSERT_TRUE(Eventually([&] { return Files().empty(); }));
    spool.Stop();
    EXPECT_EQ(server.Received().at(0), "EHLO gateway.test\r\nMAIL FROM:<a@b.test>\r\nRCPT TO:<jo@example.com>\r\n"
                                       "RCPT TO:<al@example.com>\r\nDATA\r\nSubject: hi\r\n\r\n..dot\r\n.\r\nQUIT\r\n");
}

// A batch that cannot be written whole fails every message in it: none gets an id (its client
// hears no 250), none is left in the spool or relayed; those whose batch was written are kept
// whole. The file size limit makes the writes fail, as a full disk would, for root too.
TEST_F(MailSpoolTest, AFailedBatchWriteFailsEveryMessageInIt)
{
    ScriptedPeer server({TakesEverything()}, "127.0.0.2");
    MapSmtpPort(server.Port());
    const std::string body(4000, 'x');
    const struct {
        const char* name;
        rlim_t limit;
    } cases[] = {{"no message fits", 1000}, {"one message fits, two do not", 6000}};
    for (const auto& c : cases) {
        TempPrefix own;
        SetUp();
        MapSmtpPort(server.Port());
        settings.connections = 1; // the scripted server takes one connection at a time
        settings.keepIdle = 0ms;
        std::filesystem::create_directories(Folder());
        kvserver::MailSpool spool(Folder(), settings);
        std::mutex guard;
        std::vector<std::string> kept;
        int refused = 0;
        rlimit before{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = before;
        small.rlim_cur = c.limit;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        std::vector<std::thread> writers;
        for (int w = 0; w < 8; ++w)
            writers.emplace_back([&, w] {
                for (int i = 0; i < 5; ++i) {
                    kvserver::GoodMail one = mail;
                    one.wireData = "Subject: " + std::to_string(w * 10 + i) + "\r\n\r\n" + body + "\r\n";
                    const auto id = spool.Keep(one);
                    std::lock_guard lock(guard);
                    if (id)
                        kept.push_back(*id);
                    else
                        ++refused;
                }
            });
        for (std::thread& writer : writers)
            writer.join();
        ::setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, oldHandler);
        if (c.limit < body.size()) {
            EXPECT_TRUE(kept.empty()) << c.name;
        }
        EXPECT_EQ(kept.size() + static_cast<std::size_t>(refused), 40u) << c.name;
        const kvserver::SpoolFolder found = kvserver::ReadSpoolFolder(Folder());
        EXPECT_TRUE(found.halfWritten.empty()) << c.name;
        std::vector<std::string> waiting;
        for (const auto& message : found.waiting) {
            waiting.push_back(message.id);
            EXPECT_TRUE(kvserver::ReadFileRange(message.file, message.offset, message.length).value_or("").ends_with(body + "\r\n")) << c.name;
        }
        std::sort(waiting.begin(), waiting.end());
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(waiting, kept) << c.name;
        // Afterwards the spool keeps and relays as before; what failed is not sent.
        const std::size_t sentBefore = AllReceived(server).size();
        ASSERT_TRUE(spool.Start()) << c.name;
        ASSERT_TRUE(spool.Keep(mail).has_value()) << c.name;
        ASSERT_TRUE(Eventually([&] { return Files().empty(); })) << c.name;
        spool.Stop();
        const std::string sent = AllReceived(server).substr(sentBefore);
        std::size_t messages = 0;
        for (std::size_t at = sent.find("\r\n.\r\n"); at != std::string::npos; at = sent.find("\r\n.\r\n", at + 1))
            ++messages;
        EXPECT_EQ(messages, kept.size() + 1) << c.name << ": " << sent;
    }
}

TEST_F(MailSpoolTest, AMailServerThatIsThisGatewayIsRefused)
{
    ScriptedPeer server({Accepting()}, "127.0.0.1");
    MapSmtpPort(server.Port());
    config.SetString(korvane::config::MailServerName, "127.0.0.1");
    settings.ownPort = server.Port();
    kvserver::MailSpool spool(Folder(), settings);
    ASSERT_TRUE(spool.Start());
    spool.Keep(mail);
    EXPECT_TRUE(Eventually([&] { return Logged("MailServerName names this gateway itself: relaying there would loop, refused"); }));
    spool.Stop();
    EXPECT_EQ(server.Connections(), 0);
    EXPECT_EQ(Spooled(), 1u);
}

} // namespace
