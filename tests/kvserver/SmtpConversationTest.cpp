/*
 * These tests exercise the SMTP conversation through the running service. Each fixture writes the
 * hosted domains under the configuration key, starts a CommandServer on loopback, and sends whole
 * byte strings to its port, reading reply lines back. SmtpConversationTest keeps delivered
 * messages in a vector guarded by a mutex, which the tests take before reading it.
 * MailIntoQuarantineTest gives no deliver callback; it prepares jo's folders and lists, checks the
 * files the service writes, and reads them back with QuarantineReader. SmtpConversationQuickTest
 * drives a conversation directly to see which DATA pieces need a worker.
 */
#include "CommandServer.h"
#include "registry/Registry.h"
#include "domain/config/ConfigKeyNames.h"
#include "support/Converse.h"
#include "support/RunProgram.h"
#include "support/TempPrefix.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <mutex>
#include <set>

using namespace platform;
using namespace platform::registry;
using namespace std::chrono_literals;

namespace {

// The service's port with a mail side that keeps what it is given, for hosted domain example.com.
class SmtpConversationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Key domains;
        ASSERT_EQ(Key::Create(RootKey::LocalMachine, std::string(korvane::config::KeyPath) + "\\Domains", Access::ReadWrite, domains),
                  err::Success);
        // The domain is stored as "Example.COM", while the tests send recipients at "example.com"
        // and "EXAMPLE.com", and all are accepted.
        domains.SetString("Example.COM", "");
        kvserver::ServerOptions options;
        options.address.s_addr = htonl(INADDR_LOOPBACK);
        // Two seconds of silence end a conversation. AnIdleClientHearsWhyItIsClosed relies on this
        // to get a 421 without sending QUIT.
        options.idleLimit = 2s;
        options.mail.hostName = "gateway.test";
        // The cases below probe these limits at their edges: SIZE=2001, a 2525-byte body, and a
        // fourth RCPT against three places.
        options.mail.limits.messageBytes = 2000;
        options.mail.limits.recipients = 3;
        // The lock guards delivered, which the server's deliver callback fills and each test reads
        // only while holding the same mutex.
        options.mail.deliver = [this](kvserver::ReceivedMessage message) {
            std::lock_guard lock(guard);
            delivered.push_back(std::move(message));
            return kvserver::SmtpReply{250, "2.0.0", "queued"};
        };
        ASSERT_EQ(server.Start(options), err::Success);
    }

    // Every reply line (the greeting first) until the server closes.
    std::vector<std::string> Converse(const std::string& bytes) { return testsupport::ConverseLines(server.Port(), bytes); }

    // The reply codes after the greeting.
    std::vector<std::string> ReplyCodes(const std::string& bytes)
    {
        std::vector<std::string> codes;
        const auto lines = Converse(bytes);
        // Index 0 is the greeting and is skipped. Only a final reply line, whose fourth character
        // is a space, gives a code, so "250-SIZE 2000" is dropped and a whole EHLO counts as one
        // 250.
        for (std::size_t i = 1; i < lines.size(); ++i) {
            if (lines[i].size() >= 4 && lines[i][3] == ' ')
                codes.push_back(lines[i].substr(0, 3));
        }
        return codes;
    }

    testsupport::TempPrefix prefix;
    kvserver::CommandServer server;
    std::mutex guard;
    std::vector<kvserver::ReceivedMessage> delivered;
};

using Codes = std::vector<std::string>;

TEST_F(SmtpConversationTest, EhloAnnouncesTheExtensions)
{
    const auto lines = Converse("EHLO client.test\r\nQUIT\r\n");
    // The six lines are the greeting, the four EHLO lines with SIZE taken from
    // limits.messageBytes, and the 221 for QUIT.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_TRUE(lines[0].starts_with("220 "));
    EXPECT_EQ(lines[1], "250-gateway.test");
    EXPECT_EQ(lines[2], "250-SIZE 2000");
    EXPECT_EQ(lines[3], "250-8BITMIME");
    EXPECT_EQ(lines[4], "250 PIPELINING");
    EXPECT_TRUE(lines[5].starts_with("221 "));
}

// The service keeps the settings between messages, yet a domain that another process adds or
// removes counts from the next recipient on.
TEST_F(SmtpConversationTest, DomainChangedByAnotherProcessCountsAtTheNextRecipient)
{
    // The same conversation runs three times. Only the RCPT's reply changes, as Other.Test is
    // added and then deleted, showing that each conversation sees the domains as they stand at its
    // recipient.
    const std::string conversation = "EHLO client.test\r\nMAIL FROM:<a@b.test>\r\nRCPT TO:<jo@other.test>\r\nQUIT\r\n";
    EXPECT_EQ(ReplyCodes(conversation), (Codes{"250", "250", "550", "221"}));
    const std::string domains = "HKLM\\" + std::string(korvane::config::KeyPath) + "\\Domains";
    // The change is made by running the KVREG_PATH program, so the service sees it only through
    // the shared registry, not through a Key held by the fixture.
    ASSERT_EQ(testsupport::RunProgram(KVREG_PATH, {"add", domains, "/v", "Other.Test", "/d", "", "/f"}).exitCode, 0);
    EXPECT_EQ(ReplyCodes(conversation), (Codes{"250", "250", "250", "221"}));
    ASSERT_EQ(testsupport::RunProgram(KVREG_PATH, {"delete", domains, "/v", "Other.Test", "/f"}).exitCode, 0);
    EXPECT_EQ(ReplyCodes(conversation), (Codes{"250", "250", "550", "221"}));
}

// A pipelined transaction: the message is kept as it travelled, dot-stuffing and all, without
// the final "." line; recipients outside the hosted domains are refused and not kept.
TEST_F(SmtpConversationTest, PipelinedMessageIsKeptInItsWireForm)
{
    // The second line starts with a doubled dot and must arrive still doubled. The ".\r\n"
    // appended below must not become part of data.
    const std::string body = "Subject: hi\r\n\r\n..starts with a dot\r\nend\r\n";
    EXPECT_EQ(ReplyCodes("EHLO c\r\nMAIL FROM:<a@sender.test> SIZE=100 BODY=8BITMIME\r\nRCPT TO:<jo@example.com>\r\n"
                    "RCPT TO:<x@elsewhere.test>\r\nRCPT TO:<Al@EXAMPLE.com>\r\nDATA\r\n" +
                    body + ".\r\nQUIT\r\n"),
              (Codes{"250", "250", "250", "550", "250", "354", "250", "221"}));
    std::lock_guard lock(guard);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].sender, "a@sender.test");
    EXPECT_EQ(delivered[0].recipients, (std::vector<std::string>{"jo@example.com", "Al@EXAMPLE.com"}));
    EXPECT_EQ(delivered[0].data, body);
}

TEST_F(SmtpConversationTest, CommandsOutOfOrderOrMalformedAreRefused)
{
    struct Case {
        std::string bytes;
        Codes codes;
    };
    // After each case, QUIT's 221 is checked and removed, so a case lists only its own codes. The
    // null sender <> is accepted, a fourth recipient gets 452, and the 600-byte line gets 500 like
    // FOO.
    const Case cases[] = {
        {"MAIL FROM:<a@b.test>\r\n", {"503"}},
        {"HELO\r\n", {"501"}},
        {"HELO c\r\nRCPT TO:<jo@example.com>\r\n", {"250", "503"}},
        {"HELO c\r\nMAIL FROM:<a@b.test>\r\nDATA\r\n", {"250", "250", "554"}},
        {"HELO c\r\nMAIL FROM:<a@b.test>\r\nMAIL FROM:<a@b.test>\r\n", {"250", "250", "503"}},
        {"HELO c\r\nMAIL FROM:a@b.test\r\n", {"250", "501"}},
        {"HELO c\r\nMAIL FROM:<>\r\nRCPT TO:<jo@example.com>\r\n", {"250", "250", "250"}},
        {"HELO c\r\nMAIL FROM:<a@b.test> SIZE=2001\r\n", {"250", "552"}},
        {"HELO c\r\nMAIL FROM:<a@b.test> AUTH=<>\r\n", {"250", "555"}},
        {"HELO c\r\nMAIL FROM:<a@b.test>\r\nRCPT TO:<jo>\r\n", {"250", "250", "501"}},
        {"HELO c\r\nMAIL FROM:<a@b.test>\r\nRCPT TO:<jo@example.com>\r\nRSET\r\nDATA\r\n", {"250", "250", "250", "250", "503"}},
        {"HELO c\r\nMAIL FROM:<a@b.test>\r\nRCPT TO:<a@example.com>\r\nRCPT TO:<b@example.com>\r\nRCPT TO:<c@example.com>\r\n"
         "RCPT TO:<d@example.com>\r\n",
         {"250", "250", "250", "250", "250", "452"}},
        {"NOOP\r\nFOO\r\n" + std::string(600, 'x') + "\r\n", {"250", "500", "500"}},
    };
    for (const Case& c : cases) {
        Codes codes = ReplyCodes(c.bytes + "QUIT\r\n");
        ASSERT_FALSE(codes.empty()) << c.bytes;
        EXPECT_EQ(codes.back(), "221") << c.bytes;
        codes.pop_back();
        EXPECT_EQ(codes, c.codes) << c.bytes;
    }
    std::lock_guard lock(guard);
    // No case reaches the end of a message, so nothing may have been delivered.
    EXPECT_TRUE(delivered.empty());
}

// Only CR LF ends a message line: a bare LF or CR anywhere refuses the whole message, and a
// smuggled "\n.\n" ends nothing, so the commands after it are message text, not a second mail.
TEST_F(SmtpConversationTest, BareLineEndsInTheMessageRefuseIt)
{
    const std::string start = "EHLO c\r\nMAIL FROM:<a@b.test>\r\nRCPT TO:<jo@example.com>\r\nDATA\r\n";
    // The third body holds a dot line ended by LF alone, followed by a second transaction. Since
    // only CR LF ends a line, all of it is message text, ended only by the appended ".\r\n", and
    // one 554 answers the whole. The fourth body ends its dot line with a bare LF.
    const std::string bodies[] = {
        "one\ntwo\r\n",
        "one\rtwo\r\n",
        "text\r\n\n.\nMAIL FROM:<evil@b.test>\r\nRCPT TO:<jo@example.com>\r\nDATA\r\nsmuggled\r\n",
        "text\r\n.\n",
    };
    for (const std::string& body : bodies) {
        EXPECT_EQ(ReplyCodes(start + body + ".\r\nQUIT\r\n"), (Codes{"250", "250", "250", "354", "554", "221"})) << body;
    }
    std::lock_guard lock(guard);
    EXPECT_TRUE(delivered.empty());
}

TEST_F(SmtpConversationTest, AMessageOverTheSizeLimitIsRefusedWhole)
{
    const std::string start = "EHLO c\r\nMAIL FROM:<a@b.test>\r\nRCPT TO:<jo@example.com>\r\nDATA\r\n";
    const std::string line(99, 'x');
    std::string big;
    for (int i = 0; i < 25; ++i)
        big += line + "\r\n";
    const std::string oneLongLine = std::string(20000, 'y') + "\r\n";
    // Twenty-five lines of 99 bytes plus CR LF make 2525 bytes, over the 2000 limit, while 18
    // lines make 1818 and are taken. The single 20000-byte line also gets 552.
    EXPECT_EQ(ReplyCodes(start + big + ".\r\nQUIT\r\n"), (Codes{"250", "250", "250", "354", "552", "221"}));
    EXPECT_EQ(ReplyCodes(start + oneLongLine + ".\r\nQUIT\r\n"), (Codes{"250", "250", "250", "354", "552", "221"}));
    EXPECT_EQ(ReplyCodes(start + big.substr(0, 18 * 101) + ".\r\nQUIT\r\n"), (Codes{"250", "250", "250", "354", "250", "221"}));
}

TEST_F(SmtpConversationTest, AnIdleClientHearsWhyItIsClosed)
{
    // No QUIT is sent, so after two idle seconds the server's last line is a 421.
    const auto lines = Converse("EHLO c\r\n");
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().starts_with("421 ")) << lines.back();
}

} // namespace

#include "domain/config/Session.h"
#include "domain/lists/WordList.h"
#include "domain/quarantine/QuarantineReader.h"

#include <filesystem>
#include <fstream>

namespace {

// The service as it runs: verdicts from jo's lists, spam into his quarantine.
class MailIntoQuarantineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Key key;
        ASSERT_EQ(Key::Create(RootKey::LocalMachine, korvane::config::KeyPath, Access::ReadWrite, key), err::Success);
        key.SetString("MailPath", "C:\\Spam\\");
        key.SetString("Program Path", "C:\\Korvane\\");
        Key domains;
        ASSERT_EQ(Key::Create(RootKey::LocalMachine, std::string(korvane::config::KeyPath) + "\\Domains", Access::ReadWrite, domains),
                  err::Success);
        domains.SetString("example.com", "");
        std::filesystem::create_directories(DriveC() / "Korvane");
        std::filesystem::create_directories(DriveC() / "Spam/jo/Jo@Example.com");
        std::ofstream(DriveC() / "Spam/jo/wordlist.txt", std::ios::binary) << korvane::FormatWordList({}, {"cheap pills"});
        std::ofstream(DriveC() / "Spam/jo/friends.txt", std::ios::binary) << "pal@friends.test\r\n";
        kvserver::ServerOptions options;
        options.address.s_addr = htonl(INADDR_LOOPBACK);
        options.mail.hostName = "gateway.test";
        ASSERT_EQ(server.Start(options), err::Success);
    }

    std::filesystem::path DriveC() const { return prefix.Path() / "drive_c"; }

    std::string Send(const std::string& sender, const std::string& recipients, const std::string& body)
    {
        const std::string received =
            testsupport::Converse(server.Port(), "EHLO c\r\nMAIL FROM:<" + sender + ">\r\n" + recipients + "DATA\r\n" + body + ".\r\nQUIT\r\n");
        // The received text ends with the 221 line, so searching back from size-3 finds the line
        // end before the 221. The next search finds the end of the line before that. For example,
        // in "354 x\r\n250 y\r\n221 z\r\n", last ends the 250 line, before ends the 354 line, and
        // the three bytes after it are "250".
        const std::size_t last = received.rfind("\r\n", received.size() - 3);
        const std::size_t before = received.rfind("\r\n", last - 1);
        return received.substr(before + 2, 3); // the reply to the final "."
    }

    std::vector<std::filesystem::path> MessageFiles() const
    {
        std::vector<std::filesystem::path> files;
        // Every regular file at any depth under jo's folder, other than the .txt lists, counts as
        // a stored message.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(DriveC() / "Spam/jo"))
            if (entry.is_regular_file() && entry.path().extension() != ".txt")
                files.push_back(entry.path());
        return files;
    }

    testsupport::TempPrefix prefix;
    kvserver::CommandServer server;
};

TEST_F(MailIntoQuarantineTest, SpamLandsInTheAddressFolderAsTheWebObjectReadsIt)
{
    const std::string body = "From: A <a@b.test>\r\nSubject: =?UTF-8?Q?cheap_pills?=\r\n\r\n..dotted\r\nbye\r\n";
    ASSERT_EQ(Send("a@b.test", "RCPT TO:<jo@example.com>\r\n", body), "250");
    const auto files = MessageFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].parent_path().filename(), "Jo@Example.com");
    EXPECT_EQ(files[0].extension(), ".tmp");
    std::ifstream in(files[0], std::ios::binary);
    const std::string stored((std::istreambuf_iterator<char>(in)), {});
    // The file holds the envelope as MAIL, RCPT and DATA lines, then the body still dot-stuffed,
    // without the final "." line.
    const std::string expected = "MAIL FROM:<a@b.test>\r\nRCPT TO:<jo@example.com>\r\nDATA\r\n" + body;
    EXPECT_EQ(stored, expected);
    // Only read and write for owner and group may be set on the stored file.
    EXPECT_EQ(std::filesystem::status(files[0]).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write | std::filesystem::perms::group_read |
                  std::filesystem::perms::group_write);

    korvane::Session session;
    session.userId = "jo";
    korvane::QuarantineReader reader(session);
    reader.Refresh();
    EXPECT_EQ(reader.Count(), 1);
    // The file's stem is the id that QuarantineReader uses for Message and HeaderOf.
    const std::string id = files[0].stem().string();
    EXPECT_EQ(reader.Message(id), expected);
    ASSERT_TRUE(reader.HeaderOf(id).has_value());
    // The subject arrives as a MIME encoded word, and the header is expected to contain "cheap".
    EXPECT_NE(reader.HeaderOf(id)->find("cheap"), std::string::npos) << *reader.HeaderOf(id);
}

TEST_F(MailIntoQuarantineTest, EachSpamGetsItsOwnId)
{
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(Send("a@b.test", "RCPT TO:<jo@example.com>\r\n", "Subject: cheap pills\r\n\r\nx\r\n"), "250");
    std::set<std::string> ids;
    for (const auto& file : MessageFiles())
        ids.insert(file.stem().string());
    // Five messages must give five distinct stems, so no id is reused.
    EXPECT_EQ(ids.size(), 5u);
}

// A spam message naming one recipient a hundred times, in any case, is quarantined once.
TEST_F(MailIntoQuarantineTest, ARecipientNamedAHundredTimesGetsOneFile)
{
    std::string recipients;
    for (int i = 0; i < 100; ++i)
        recipients += i % 2 ? "RCPT TO:<jo@example.com>\r\n" : "RCPT TO:<Jo@EXAMPLE.com>\r\n";
    ASSERT_EQ(Send("a@b.test", recipients, "Subject: cheap pills\r\n\r\nx\r\n"), "250");
    EXPECT_EQ(MessageFiles().size(), 1u);
}

// Until good mail can be relayed, it is refused for now, and nothing of it is written, not
// even the copies for recipients whose copy is spam.
TEST_F(MailIntoQuarantineTest, GoodMailIsNotTakenWithoutARelay)
{
    EXPECT_EQ(Send("pal@friends.test", "RCPT TO:<jo@example.com>\r\n", "Subject: cheap pills\r\n\r\nx\r\n"), "451");
    EXPECT_EQ(Send("a@b.test", "RCPT TO:<jo@example.com>\r\nRCPT TO:<nobody@example.com>\r\n", "Subject: cheap pills\r\n\r\n"), "451");
    EXPECT_TRUE(MessageFiles().empty());
}

} // namespace

namespace {

// Only the end of the message waits for a disk: every other piece of DATA, a blank line and a
// line as short as the end line among them, is answered by the loop without a worker.
TEST(SmtpConversationQuickTest, OnlyTheEndOfTheMessageIsSlow)
{
    kvserver::MailSide side;
    side.hostName = "gateway.test";
    side.recipientReply = [](const std::string&) { return kvserver::smtp::RecipientOk; };
    side.recipientReplyIsQuick = [](const std::string&) { return true; };
    kvserver::SmtpConversation conversation("127.0.0.1", side);
    bool close = false;
    for (const char* line : {"EHLO c", "MAIL FROM:<a@b.test>", "RCPT TO:<jo@example.com>", "DATA"})
        conversation.OnLine(line, close);
    // After these four lines the conversation is in DATA, and Next then reports 8192 bytes.
    ASSERT_EQ(conversation.Next().bytes, 8192u) << "in DATA";
    struct Case {
        std::string_view piece;
        bool quick;
    };
    // Only a piece that is exactly ".\r\n" waits. A doubled-dot line, a bare LF, a blank line and
    // an unterminated piece are all quick.
    const Case cases[] = {
        {"Subject: x\r\n", true}, {"\r\n", true}, {"x\r\n", true}, {"..\r\n", true}, {"\n", true},
        {"a line without its end", true}, {".\r\n", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(conversation.Quick(c.piece), c.quick) << c.piece;
    // A lone "." is fed first, so the next piece may finish an end line. "x\r\n" stays quick, but
    // "\r\n" completes ".\r\n" across the two pieces and is slow.
    conversation.OnBytes(".", close);
    EXPECT_TRUE(conversation.Quick("x\r\n"));
    EXPECT_FALSE(conversation.Quick("\r\n")) << "the end line in two pieces";
}

} // namespace
