#include "net/Network.h"
#include "net/SocketOwner.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace platform::net;
using namespace std::chrono_literals;

namespace {

// The kernel names the owner of the other end of a connection made on this machine, and nothing
// for a socket it cannot match.
TEST(SocketOwnerTest, TheKernelNamesTheOwnerOfTheOtherEnd)
{
    in_addr loopback{htonl(INADDR_LOOPBACK)};
    Listener listener;
    ASSERT_EQ(listener.ListenOnPort(loopback, 0), platform::err::Success);
    Socket client, accepted;
    ASSERT_EQ(Socket::CreateTcp(client), platform::err::Success);
    ASSERT_EQ(client.ConnectToPort(loopback, listener.Port(), 5s), platform::err::Success);
    ASSERT_EQ(listener.Accept(accepted, 5s), platform::err::Success);

    EXPECT_EQ(LocalPeerUid(accepted.Descriptor()), ::geteuid());
    EXPECT_EQ(LocalPeerUid(client.Descriptor()), ::geteuid()) << "either end asks about the other";

    const int unconnected = ::socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(LocalPeerUid(unconnected), std::nullopt);
    ::close(unconnected);
    EXPECT_EQ(LocalPeerUid(-1), std::nullopt);
}

} // namespace
