#include "net/ConnectionServer.h"
#include "support/Eventually.h"

#include "support/Converse.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <atomic>
#include <future>
#include <thread>

using namespace platform::net;
using namespace std::chrono_literals;

namespace {

// Answers each line with its name, the peer's trust and the line; "QUIT" ends the conversation.
class NamedHandler : public LineHandler {
public:
    NamedHandler(std::string name, bool trusted) : name_(std::move(name)), trusted_(trusted) {}
    std::string OnLine(std::string_view line, bool& close) override
    {
        close = line == "QUIT";
        return name_ + (trusted_ ? "+" : "-") + ":" + std::string(line) + "\r\n";
    }

private:
    std::string name_;
    bool trusted_;
};

class ConnectionServerTest : public ::testing::Test {
protected:
    void StartServer(ConnectionLimits limits = {}, bool trustAll = false)
    {
        ConnectionServerOptions options;
        options.address.s_addr = htonl(INADDR_LOOPBACK);
        options.greeting = "220 ready\r\n";
        options.limits = limits;
        options.trust = [trustAll](int, const in_addr&) { return trustAll; };
        options.handlerFor = [](const PeerInfo& peer, std::string_view first) -> std::unique_ptr<LineHandler> {
            if (first == "refuse")
                return nullptr;
            return std::make_unique<NamedHandler>(first.starts_with("KVE 1.0") ? "command" : "smtp", peer.Trusted());
        };
        ASSERT_EQ(server.Start(options), platform::err::Success);
    }

    Socket Connect()
    {
        Socket socket;
        EXPECT_EQ(Socket::CreateTcp(socket), platform::err::Success);
        in_addr loopback{htonl(INADDR_LOOPBACK)};
        EXPECT_EQ(socket.ConnectToPort(loopback, server.Port(), 5s), platform::err::Success);
        return socket;
    }

    // Everything until `lines` line ends came, or the peer closed, or the tests' patience ran out.
    static std::string Read(Socket& socket, std::size_t lines)
    {
        std::string received;
        const auto deadline = std::chrono::steady_clock::now() + testsupport::Patience;
        while (static_cast<std::size_t>(std::count(received.begin(), received.end(), '\n')) < lines &&
               std::chrono::steady_clock::now() < deadline) {
            if (socket.Receive(received, 4096, 100ms) == ReceiveOutcome::Closed)
                break;
        }
        return received;
    }

    // Whether the server closes the connection (before the tests' patience runs out).
    static bool Closes(Socket& socket)
    {
        std::string ignored;
        const auto deadline = std::chrono::steady_clock::now() + testsupport::Patience;
        while (std::chrono::steady_clock::now() < deadline) {
            const ReceiveOutcome outcome = socket.Receive(ignored, 4096, 50ms);
            if (outcome == ReceiveOutcome::Closed || outcome == ReceiveOutcome::Failed)
                return true;
        }
        return false;
    }

    ConnectionServer server;
};

TEST_F(ConnectionServerTest, TheFirstLineChoosesTheProtocol)
{
    StartServer();
    Socket command = Connect(), smtp = Connect();
    command.SendAll("KVE 1.0UID0000000002jo\r\nsecond\n");
    smtp.SendAll("HELO mx\r\n");
    EXPECT_EQ(Read(command, 3), "220 ready\r\ncommand-:KVE 1.0UID0000000002jo\r\ncommand-:second\r\n");
    EXPECT_EQ(Read(smtp, 2), "220 ready\r\nsmtp-:HELO mx\r\n");
    smtp.SendAll("QUIT\r\n");
    EXPECT_EQ(Read(smtp, 1), "smtp-:QUIT\r\n");
    EXPECT_TRUE(Closes(smtp)) << "QUIT ends the conversation after its answer";
}

TEST_F(ConnectionServerTest, TrustIsDecidedPerConnection)
{
    StartServer({}, true);
    Socket socket = Connect();
    socket.SendAll("HELO mx\r\n");
    EXPECT_EQ(Read(socket, 2), "220 ready\r\nsmtp+:HELO mx\r\n");
}

// Asking whether a peer is trusted costs the kernel a round trip: a conversation that never needs
// the answer (within the caps, and a handler that does not ask) never asks, and one that does asks once.
TEST_F(ConnectionServerTest, TrustIsAskedOnlyWhenItMatters)
{
    std::atomic<int> asked{0};
    ConnectionServerOptions options;
    options.address.s_addr = htonl(INADDR_LOOPBACK);
    options.greeting = "220 ready\r\n";
    options.workers = 2;
    options.trust = [&asked](int, const in_addr&) {
        ++asked;
        return true;
    };
    options.handlerFor = [](const PeerInfo& peer, std::string_view first) -> std::unique_ptr<LineHandler> {
        if (first.starts_with("KVE 1.0"))
            return std::make_unique<NamedHandler>("command", peer.Trusted() && peer.Trusted());
        return std::make_unique<NamedHandler>("smtp", false);
    };
    ASSERT_EQ(server.Start(options), platform::err::Success);
    Socket smtp = Connect();
    smtp.SendAll("HELO mx\r\nNOOP\r\n");
    EXPECT_EQ(Read(smtp, 3), "220 ready\r\nsmtp-:HELO mx\r\nsmtp-:NOOP\r\n");
    EXPECT_EQ(asked, 0);
    Socket command = Connect();
    command.SendAll("KVE 1.0 first\r\nsecond\r\n");
    EXPECT_EQ(Read(command, 3), "220 ready\r\ncommand+:KVE 1.0 first\r\ncommand+:second\r\n");
    EXPECT_EQ(asked, 1);
}

TEST_F(ConnectionServerTest, ARefusedConversationIsClosed)
{
    StartServer();
    Socket socket = Connect();
    socket.SendAll("refuse\r\n");
    EXPECT_EQ(Read(socket, 1), "220 ready\r\n");
    EXPECT_TRUE(Closes(socket));
}

TEST_F(ConnectionServerTest, DeadlinesAndCaps)
{
    struct Case {
        const char* what;
        ConnectionLimits limits;
        bool sendsHalfLines;
    };
    ConnectionLimits idle, total, perAddress, overall, longLine;
    idle.idle = 200ms;
    total.total = 400ms;
    perAddress.connectionsPerAddress = 1;
    overall.connections = 1;
    longLine.lineBytes = 10;
    const Case cases[] = {
        {"an idle connection closes", idle, false},
        {"a conversation past its total time closes", total, true},
        {"a second connection from one address is refused", perAddress, false},
        {"a connection over the total cap is refused", overall, false},
        {"a line longer than the limit closes", longLine, false},
    };
    for (const Case& c : cases) {
        StartServer(c.limits);
        Socket first = Connect();
        EXPECT_EQ(Read(first, 1), "220 ready\r\n") << c.what;
        if (&c == &cases[2] || &c == &cases[3]) {
            Socket second = Connect();
            EXPECT_TRUE(Closes(second)) << c.what;
            first.SendAll("still here\r\n");
            EXPECT_EQ(Read(first, 1), "smtp-:still here\r\n") << c.what << ": the first stays";
        } else if (&c == &cases[4]) {
            first.SendAll("a line of more than ten bytes");
            EXPECT_TRUE(Closes(first)) << c.what;
        } else {
            // Keep talking in half lines, which never reset the idle time but keep the peer busy.
            if (c.sendsHalfLines)
                first.SendAll("HELO ");
            EXPECT_TRUE(Closes(first)) << c.what;
        }
        server.Stop();
    }
}

} // namespace

namespace {

// "N:" asks for N raw bytes, which come back in brackets, line feeds and all.
class CountingHandler : public LineHandler {
public:
    Wanted Next() const override { return {wanted_, false}; }
    std::string OnLine(std::string_view line, bool&) override
    {
        if (line.ends_with(":"))
            wanted_ = std::stoul(std::string(line.substr(0, line.size() - 1)));
        return "line:" + std::string(line) + "\r\n";
    }
    std::string OnBytes(std::string_view bytes, bool&) override
    {
        wanted_ = 0;
        return "raw[" + std::string(bytes) + "]\r\n";
    }
    std::string OnLimit() override { return "late\r\n"; }

private:
    std::size_t wanted_ = 0;
};

class ConnectionServerModesTest : public ConnectionServerTest {
protected:
    // Trusts 127.0.0.1 and no other address.
    void StartCounting(ConnectionLimits limits = {})
    {
        ConnectionServerOptions options;
        options.address.s_addr = htonl(INADDR_LOOPBACK);
        options.refusal = "busy\r\n";
        options.chooseAfterBytes = 3;
        options.limits = limits;
        options.trust = [](int, const in_addr& peer) { return peer.s_addr == htonl(INADDR_LOOPBACK); };
        options.handlerFor = [](const PeerInfo&, std::string_view) { return std::make_unique<CountingHandler>(); };
        ASSERT_EQ(server.Start(options), platform::err::Success);
    }

    // A connection to 127.0.0.1 from the given loopback source address.
    Socket ConnectFrom(const char* source)
    {
        Socket socket;
        EXPECT_EQ(Socket::CreateTcp(socket), platform::err::Success);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, source, &local.sin_addr);
        EXPECT_EQ(::bind(socket.Descriptor(), reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
        in_addr loopback{htonl(INADDR_LOOPBACK)};
        EXPECT_EQ(socket.ConnectToPort(loopback, server.Port(), 5s), platform::err::Success);
        return socket;
    }
};

TEST_F(ConnectionServerModesTest, RawBytesMayHoldLineFeeds)
{
    StartCounting();
    Socket socket = ConnectFrom("127.0.0.1");
    socket.SendAll("5:\na\nb\r\nafter\n");
    EXPECT_EQ(Read(socket, 4), "line:5:\r\nraw[a\nb\r\n]\r\nline:after\r\n");
}

TEST_F(ConnectionServerModesTest, TheHandlerHasTheLastWordAtItsLimit)
{
    ConnectionLimits limits;
    limits.idle = 200ms;
    StartCounting(limits);
    Socket socket = ConnectFrom("127.0.0.1");
    socket.SendAll("9:\nshort");
    EXPECT_EQ(Read(socket, 2), "line:9:\r\nlate\r\n");
    EXPECT_TRUE(Closes(socket));
}

// Over a cap a connection hears why; the places kept for trusted peers stay theirs, and trusted
// peers pass the cap per address.
TEST_F(ConnectionServerModesTest, CapsRefuseWithALineAndKeepRoomForTrustedPeers)
{
    ConnectionLimits limits;
    limits.connections = 4;
    limits.keptForTrusted = 2;
    limits.connectionsPerAddress = 1;
    StartCounting(limits);
    Socket a = ConnectFrom("127.0.0.2"), b = ConnectFrom("127.0.0.3");
    a.SendAll("x\n");
    b.SendAll("x\n");
    EXPECT_EQ(Read(a, 1), "line:x\r\n");
    EXPECT_EQ(Read(b, 1), "line:x\r\n");
    Socket third = ConnectFrom("127.0.0.4");
    EXPECT_EQ(Read(third, 1), "busy\r\n") << "the two places left are kept for trusted peers";
    Socket trusted1 = ConnectFrom("127.0.0.1"), trusted2 = ConnectFrom("127.0.0.1");
    for (Socket* socket : {&trusted1, &trusted2}) {
        socket->SendAll("x\n");
        EXPECT_EQ(Read(*socket, 1), "line:x\r\n");
    }
    Socket trusted3 = ConnectFrom("127.0.0.1");
    EXPECT_EQ(Read(trusted3, 1), "busy\r\n") << "the total cap holds for everyone";
    a.Close();
    b.Close();
    trusted1.Close();
    // The places come free once the server has seen the closes, in its own time.
    Socket second;
    EXPECT_TRUE(testsupport::Eventually([&] {
        second = ConnectFrom("127.0.0.2");
        second.SendAll("x\n");
        return Read(second, 1) == "line:x\r\n";
    })) << "the places of closed connections stay taken";
    Socket secondSame = ConnectFrom("127.0.0.2");
    EXPECT_EQ(Read(secondSame, 1), "busy\r\n") << "one connection per address";
}

} // namespace

namespace {

// "wait" holds its worker until another conversation says "go"; a loop that ran handlers itself
// would never read that "go".
class MeetingHandler : public LineHandler {
public:
    explicit MeetingHandler(std::shared_ptr<std::promise<void>> met) : met_(std::move(met)) {}
    std::string OnLine(std::string_view line, bool& close) override
    {
        close = line == "QUIT";
        if (line == "go")
            met_->set_value();
        if (line == "wait")
            return met_->get_future().wait_for(testsupport::Patience) == std::future_status::ready ? "met\r\n" : "stalled\r\n";
        return "line:" + std::string(line) + "\r\n";
    }

private:
    std::shared_ptr<std::promise<void>> met_;
};

// The same, calling every line but "wait" quick.
class QuickMeetingHandler : public MeetingHandler {
public:
    using MeetingHandler::MeetingHandler;
    bool Quick(std::string_view line) const override { return line != "wait"; }
};

class ConnectionServerWorkersTest : public ConnectionServerTest {
protected:
    void StartWithWorkers(std::size_t workers, bool quickLines = false, bool quickChoice = false)
    {
        ConnectionServerOptions options;
        options.address.s_addr = htonl(INADDR_LOOPBACK);
        options.greeting = "220 ready\r\n";
        options.workers = workers;
        options.quickChoice = quickChoice;
        options.workChanged = [this] { ++changes; };
        options.handlerFor = [met = met, quickLines](const PeerInfo&, std::string_view first) -> std::unique_ptr<LineHandler> {
            if (first == "refuse")
                return nullptr;
            if (quickLines)
                return std::make_unique<QuickMeetingHandler>(met);
            return std::make_unique<MeetingHandler>(met);
        };
        ASSERT_EQ(server.Start(options), platform::err::Success);
    }

    std::shared_ptr<std::promise<void>> met = std::make_shared<std::promise<void>>();
    std::atomic<int> changes{0};
};

TEST_F(ConnectionServerWorkersTest, ASlowHandlerHoldsOnlyItsOwnConversation)
{
    StartWithWorkers(2);
    Socket slow = Connect(), quick = Connect();
    EXPECT_EQ(Read(slow, 1), "220 ready\r\n");
    EXPECT_EQ(Read(quick, 1), "220 ready\r\n");
    slow.SendAll("wait\r\n");
    quick.SendAll("go\r\n");
    EXPECT_EQ(Read(quick, 1), "line:go\r\n");
    EXPECT_EQ(Read(slow, 1), "met\r\n");
    EXPECT_GT(changes.load(), 0);
    EXPECT_EQ(server.Waiting(), 0u);
}

// Quick lines are answered by the loop itself: with the only worker held by "wait", another
// conversation's "go" still comes through, and the lines around a "wait" keep their order.
TEST_F(ConnectionServerWorkersTest, QuickLinesNeedNoWorker)
{
    StartWithWorkers(1, true);
    Socket slow = Connect(), quick = Connect();
    EXPECT_EQ(Read(slow, 1), "220 ready\r\n");
    EXPECT_EQ(Read(quick, 1), "220 ready\r\n");
    for (Socket* socket : {&slow, &quick}) {
        socket->SendAll("first\r\n"); // the handler is chosen by a worker
        EXPECT_EQ(Read(*socket, 1), "line:first\r\n");
    }
    slow.SendAll("before\r\nwait\r\nafter\r\n");
    EXPECT_EQ(Read(slow, 1), "line:before\r\n");
    quick.SendAll("go\r\n");
    EXPECT_EQ(Read(quick, 1), "line:go\r\n");
    EXPECT_EQ(Read(slow, 2), "met\r\nline:after\r\n");
}

// A handler chosen without waiting is chosen by the loop: with the only worker held by "wait", a
// new conversation is still taken (or refused) and its quick first line answered.
TEST_F(ConnectionServerWorkersTest, AQuickChoiceNeedsNoWorker)
{
    StartWithWorkers(1, true, true);
    Socket slow = Connect();
    EXPECT_EQ(Read(slow, 1), "220 ready\r\n");
    slow.SendAll("wait\r\n");
    Socket refused = Connect();
    refused.SendAll("refuse\r\n");
    EXPECT_EQ(Read(refused, 1), "220 ready\r\n");
    EXPECT_TRUE(Closes(refused));
    Socket fresh = Connect();
    EXPECT_EQ(Read(fresh, 1), "220 ready\r\n");
    fresh.SendAll("go\r\n");
    EXPECT_EQ(Read(fresh, 1), "line:go\r\n");
    EXPECT_EQ(Read(slow, 1), "met\r\n");
}

// Lines sent while a worker holds the conversation are answered after it, in order, and a peer
// that ends its side still hears every answer before the close.
TEST_F(ConnectionServerWorkersTest, PipelinedLinesKeepTheirOrder)
{
    StartWithWorkers(2);
    Socket socket = Connect();
    std::string lines, expected = "220 ready\r\n";
    for (int i = 0; i < 200; ++i) {
        lines += std::to_string(i) + "\n";
        expected += "line:" + std::to_string(i) + "\r\n";
    }
    socket.SendAll(lines.substr(0, lines.size() / 2 + 1));
    socket.SendAll(lines.substr(lines.size() / 2 + 1));
    ::shutdown(socket.Descriptor(), SHUT_WR);
    EXPECT_EQ(Read(socket, 201), expected);
    EXPECT_TRUE(Closes(socket));
}

} // namespace

namespace {

// Takes raw bytes in small pieces, slowly, and says how many came once it has them all.
constexpr std::size_t Bytes = 4 * 1024 * 1024;

class SlowCounter : public LineHandler {
public:
    explicit SlowCounter(std::size_t expected) : expected_(expected) {}
    Wanted Next() const override { return Wanted{512, true}; }
    std::string OnLine(std::string_view, bool&) override { return {}; }
    std::string OnBytes(std::string_view bytes, bool&) override
    {
        if ((counted_ += bytes.size()) % (64 * 1024) < bytes.size())
            std::this_thread::sleep_for(1ms);
        return counted_ == expected_ ? "got " + std::to_string(counted_) + "\r\n" : std::string();
    }

private:
    std::size_t expected_;
    std::size_t counted_ = 0;
};

// A client that sends much more than a line's worth at once, faster than the handler takes it,
// is slowed down rather than cut off, with or without workers.
TEST_F(ConnectionServerTest, AFastClientIsSlowedDownNotCutOff)
{
    for (const std::size_t workers : {0u, 2u}) {
        ConnectionServerOptions options;
        options.address.s_addr = htonl(INADDR_LOOPBACK);
        options.limits.lineBytes = 4096;
        options.workers = workers;
        options.handlerFor = [](const PeerInfo&, std::string_view) -> std::unique_ptr<LineHandler> { return std::make_unique<SlowCounter>(Bytes); };
        options.chooseAfterBytes = 1;
        ConnectionServer fast;
        ASSERT_EQ(fast.Start(options), platform::err::Success);
        Socket socket;
        ASSERT_EQ(Socket::CreateTcp(socket), platform::err::Success);
        in_addr loopback{htonl(INADDR_LOOPBACK)};
        ASSERT_EQ(socket.ConnectToPort(loopback, fast.Port(), 5s), platform::err::Success);
        std::thread sender([&] { socket.SendAll(std::string(Bytes, 'x')); });
        std::string received;
        const auto deadline = std::chrono::steady_clock::now() + testsupport::Patience;
        while (received.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline)
            if (socket.Receive(received, 64, 100ms) == ReceiveOutcome::Closed)
                break;
        sender.join();
        EXPECT_EQ(received, "got " + std::to_string(Bytes) + "\r\n") << workers << " workers";
    }
}

} // namespace

namespace {

// Answers every line at once, and more than the line was.
class ChattyHandler : public LineHandler {
public:
    explicit ChattyHandler(bool quick) : quick_(quick) {}
    std::string OnLine(std::string_view, bool&) override { return "250 2.0.0 nothing to see\r\n"; }
    bool Quick(std::string_view) const override { return quick_; }

private:
    bool quick_;
};

// A client that pipelines commands and reads none of the replies is no longer read once the
// replies waiting for it pass the bound, and is ended when it stays there past the idle limit;
// the replies never pile up in the server, on the loop's thread or a worker's.
TEST_F(ConnectionServerTest, AClientThatReadsNothingIsStoppedThenEnded)
{
    constexpr std::size_t Ceiling = 48 * 1024 * 1024; // a server that never stops reading takes it all
    for (const bool quick : {true, false}) {
        ConnectionServerOptions options;
        options.address.s_addr = htonl(INADDR_LOOPBACK);
        options.limits.idle = 1s;
        options.limits.lineBytes = 4096;
        options.limits.outputBytes = 64 * 1024;
        options.workers = quick ? 0 : 2;
        options.handlerFor = [quick](const PeerInfo&, std::string_view) -> std::unique_ptr<LineHandler> {
            return std::make_unique<ChattyHandler>(quick);
        };
        ConnectionServer chatty;
        ASSERT_EQ(chatty.Start(options), platform::err::Success);
        Socket socket;
        ASSERT_EQ(Socket::CreateTcp(socket), platform::err::Success);
        in_addr loopback{htonl(INADDR_LOOPBACK)};
        ASSERT_EQ(socket.ConnectToPort(loopback, chatty.Port(), 5s), platform::err::Success);
        EXPECT_LT(testsupport::SendWithoutReading(socket.Descriptor(), "NOOP\r\n", Ceiling), Ceiling) << (quick ? "quick" : "on workers");
        EXPECT_TRUE(testsupport::EndedWithoutReading(socket.Descriptor())) << (quick ? "quick" : "on workers");
    }
}

} // namespace

namespace {

// The same, on the workers kept for it.
class KeptMeetingHandler : public MeetingHandler {
public:
    using MeetingHandler::MeetingHandler;
    bool OnKeptWorkers() const override { return true; }
};

// A conversation on the kept workers is served while every shared worker is held: its "go" comes
// through although the only shared worker waits for it.
TEST_F(ConnectionServerWorkersTest, KeptWorkersServeTheirConversationsWhileTheOthersAreHeld)
{
    ConnectionServerOptions options;
    options.address.s_addr = htonl(INADDR_LOOPBACK);
    options.greeting = "220 ready\r\n";
    options.workers = 1;
    options.keptWorkers = 1;
    options.quickChoice = true;
    options.handlerFor = [met = met](const PeerInfo&, std::string_view first) -> std::unique_ptr<LineHandler> {
        if (first == "kept")
            return std::make_unique<KeptMeetingHandler>(met);
        return std::make_unique<MeetingHandler>(met);
    };
    ASSERT_EQ(server.Start(options), platform::err::Success);
    Socket shared = Connect(), kept = Connect();
    EXPECT_EQ(Read(shared, 1), "220 ready\r\n");
    EXPECT_EQ(Read(kept, 1), "220 ready\r\n");
    shared.SendAll("wait\r\n");
    kept.SendAll("kept\r\ngo\r\n");
    EXPECT_EQ(Read(kept, 2), "line:kept\r\nline:go\r\n");
    EXPECT_EQ(Read(shared, 1), "met\r\n");
}

} // namespace
