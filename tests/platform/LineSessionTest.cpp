#include "net/LineSession.h"
#include "support/ScriptedPeer.h"
#include "support/TempPrefix.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

using namespace testsupport;
using platform::net::ReadReply;
using platform::net::Socket;

namespace {

class ReadReplyTest : public ::testing::Test {
protected:
    Socket ConnectTo(const ScriptedPeer& peer)
    {
        Socket socket;
        EXPECT_EQ(Socket::CreateTcp(socket), platform::err::Success);
        in_addr loopback{htonl(INADDR_LOOPBACK)};
        EXPECT_EQ(socket.ConnectToPort(loopback, peer.Port(), std::chrono::seconds(5)), platform::err::Success);
        return socket;
    }

    TempPrefix prefix;
};

TEST_F(ReadReplyTest, ReplyShapes)
{
    using namespace std::chrono_literals;
    using platform::net::ReplyEnd;
    // A reply that comes in pieces has the whole limit; only the case without a line feed waits
    // it out, so the others may have a limit far beyond any machine's slowness.
    struct Case {
        PeerReply greeting;
        std::string expected;
        std::int32_t seconds;
        ReplyEnd end;
    };
    const Case cases[] = {
        {Reply("220 ready\r\n"), "220 ready\r\n", 60, ReplyEnd::LineFeed},
        {PeerReply{{"220 re", "ady\r\n"}, 200ms}, "220 ready\r\n", 60, ReplyEnd::LineFeed}, // the line feed comes later
        {PeerReply{{"220 a\r\n250 b\r\n"}, {}}, "220 a\r\n250 b\r\n", 60, ReplyEnd::LineFeed}, // two lines in one write
        {PeerReply{{"no line feed\r"}, {}}, "no line feed\r", 1, ReplyEnd::Limit},               // the limit ends it
    };
    for (const Case& c : cases) {
        ScriptedPeer peer({PeerConversation{c.greeting, false, {}, {}}});
        Socket socket = ConnectTo(peer);
        std::string reply = "left over";
        EXPECT_EQ(platform::net::AwaitReply(socket, reply, c.seconds), c.end) << c.expected;
        EXPECT_EQ(reply, c.expected);
    }
    ScriptedPeer peer({PeerConversation{Reply("220 ready\r\n"), false, {}, {}}});
    Socket socket = ConnectTo(peer);
    std::string reply = "left over";
    EXPECT_EQ(ReadReply(socket, reply, 60), 11) << "the length read";
}

// A peer that ends the connection ends the wait, whatever the limit: the wait says so rather than
// running out. A limit of ten minutes would outlast the test's own.
TEST_F(ReadReplyTest, PeerThatClosesEndsTheWaitAtOnce)
{
    const struct {
        const char* what;
        std::optional<PeerReply> greeting;
        const char* expected;
    } cases[] = {
        {"closed at once", std::nullopt, ""},
        {"closed amid a line", Reply("220 half"), "220 half"},
    };
    for (const auto& c : cases) {
        ScriptedPeer peer({PeerConversation{c.greeting, true, {}, {}}});
        Socket socket = ConnectTo(peer);
        std::string reply = "left over";
        EXPECT_EQ(platform::net::AwaitReply(socket, reply, 600), platform::net::ReplyEnd::Closed) << c.what;
        EXPECT_EQ(reply, c.expected) << c.what;
    }
}

TEST_F(ReadReplyTest, SilencePassesTheLimitWithNothing)
{
    ScriptedPeer peer({PeerConversation{}});
    Socket socket = ConnectTo(peer);
    std::string reply = "left over";
    EXPECT_EQ(platform::net::AwaitReply(socket, reply, 1), platform::net::ReplyEnd::Limit);
    EXPECT_EQ(reply, "");
}

} // namespace
