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
    // The limit counts whole seconds of the wall clock, so one second may be over at once: the
    // cases that wait for a second piece give it three.
    struct Case {
        PeerReply greeting;
        std::string expected;
        std::int32_t seconds;
    };
    const Case cases[] = {
        {Reply("220 ready\r\n"), "220 ready\r\n", 3},
        {PeerReply{{"220 re", "ady\r\n"}, 200ms}, "220 ready\r\n", 3},          // the line feed comes later
        {PeerReply{{"220 a\r\n250 b\r\n"}, {}}, "220 a\r\n250 b\r\n", 3},      // two lines in one write
        {PeerReply{{"no line feed\r"}, {}}, "no line feed\r", 1},              // the limit ends it
    };
    for (const Case& c : cases) {
        ScriptedPeer peer({PeerConversation{c.greeting, false, {}, {}}});
        Socket socket = ConnectTo(peer);
        std::string reply = "left over";
        const auto length = ReadReply(socket, reply, c.seconds);
        EXPECT_EQ(reply, c.expected);
        EXPECT_EQ(length, static_cast<std::int32_t>(c.expected.size()));
    }
}

TEST_F(ReadReplyTest, PeerThatClosesEndsTheWaitAtOnce)
{
    ScriptedPeer peer({PeerConversation{std::nullopt, true, {}, {}}});
    Socket socket = ConnectTo(peer);
    std::string reply;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ReadReply(socket, reply, 5), 0);
    EXPECT_EQ(reply, "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

TEST_F(ReadReplyTest, SilencePassesTheLimitWithNothing)
{
    ScriptedPeer peer({PeerConversation{}});
    Socket socket = ConnectTo(peer);
    std::string reply = "left over";
    EXPECT_EQ(ReadReply(socket, reply, 1), 0);
    EXPECT_EQ(reply, "");
}

} // namespace
