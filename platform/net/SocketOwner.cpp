/*
 * Finds the local user owning the other end of a TCP connection: it reads both endpoints of the
 * connected socket, asks the kernel's sock_diag netlink interface for the peer's socket by its
 * exact addresses and ports, and returns that socket's uid. A non-IPv4 socket, any failed call, an
 * error reply or a mismatching answer gives no value.
 */
#include "net/SocketOwner.h"

#include <cstring>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform::net {

namespace {

// Owns the netlink socket for one query and closes it on every return from LocalPeerUid.
class NetlinkSocket {
public:
    NetlinkSocket() : fd_(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {}
    ~NetlinkSocket()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    NetlinkSocket(const NetlinkSocket&) = delete;
    NetlinkSocket& operator=(const NetlinkSocket&) = delete;
    int Descriptor() const { return fd_; }

private:
    int fd_;
};

} // namespace

std::optional<uid_t> LocalPeerUid(int descriptor)
{
    sockaddr_in local{}, remote{};
    socklen_t localLength = sizeof local, remoteLength = sizeof remote;
    if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
        ::getpeername(descriptor, reinterpret_cast<sockaddr*>(&remote), &remoteLength) != 0 ||
        local.sin_family != AF_INET || remote.sin_family != AF_INET)
        return std::nullopt;

    NetlinkSocket netlink;
    if (netlink.Descriptor() < 0)
        return std::nullopt;
    // A one-second receive timeout keeps an unanswered query from blocking the caller for long.
    timeval limit{1, 0};
    ::setsockopt(netlink.Descriptor(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

    // The peer's socket, seen from its side: its source is our remote end, its destination us.
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = 1;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    // All state bits set, so the peer socket matches in any TCP state.
    message.request.idiag_states = ~0u;
    // Ports and addresses stay in network byte order, as getsockname and getpeername give them.
    message.request.id.idiag_sport = remote.sin_port;
    message.request.id.idiag_dport = local.sin_port;
    message.request.id.idiag_src[0] = remote.sin_addr.s_addr;
    message.request.id.idiag_dst[0] = local.sin_addr.s_addr;
    // No socket cookie is known, so the lookup goes by addresses and ports alone.
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(netlink.Descriptor(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
        static_cast<ssize_t>(sizeof message))
        return std::nullopt;

    // Aligned so the buffer's start can be read as a netlink header.
    alignas(nlmsghdr) char reply[8192];
    const ssize_t got = ::recv(netlink.Descriptor(), reply, sizeof reply, 0);
    if (got <= 0)
        return std::nullopt;
    auto* answer = reinterpret_cast<nlmsghdr*>(reply);
    std::size_t left = static_cast<std::size_t>(got);
    for (; NLMSG_OK(answer, left); answer = NLMSG_NEXT(answer, left)) {
        // Only the first message is judged: an error reply or one too short for an inet_diag_msg
        // ends the search with no value.
        if (answer->nlmsg_type != SOCK_DIAG_BY_FAMILY || answer->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
            return std::nullopt; // NLMSG_ERROR: no such socket here
        const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(answer));
        // The kernel may answer for a socket that only matches in part; insist on the 4-tuple.
        if (found->id.idiag_sport != remote.sin_port || found->id.idiag_dport != local.sin_port ||
            found->id.idiag_src[0] != remote.sin_addr.s_addr || found->id.idiag_dst[0] != local.sin_addr.s_addr)
            return std::nullopt;
        // idiag_uid is the owner of the matched peer socket.
        return static_cast<uid_t>(found->idiag_uid);
    }
    return std::nullopt;
}

} // namespace platform::net
