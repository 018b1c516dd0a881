#include "services/ControlDaemon.h"

#include "net/Network.h"
#include "prefix/Prefix.h"
#include "services/ControlRequest.h"
#include "services/ServiceAccess.h"
#include "services/ServiceManager.h"
#include "services/ServiceRecord.h"
#include "errors/LastError.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace platform::services {

namespace {

// A caller that connects and says nothing holds a thread this long, and no more than this many
// callers are served at once: a local user cannot stall the control of the services for long.
constexpr auto RequestTimeout = std::chrono::seconds(5);
constexpr int MaxConcurrentRequests = 16;
constexpr std::size_t LineLimit = 1024;

std::atomic<int> requestsInFlight{0};

sockaddr_un SocketAddress(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), std::min(path.size() + 1, sizeof address.sun_path));
    return address;
}

bool AnotherDaemonAnswers(const std::string& path)
{
    net::Socket probe = net::Socket::Adopt(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_un address = SocketAddress(path);
    return probe.IsOpen() && ::connect(probe.Descriptor(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

ControlReply Refused(ErrorCode code)
{
    ControlReply reply;
    reply.code = code;
    return reply;
}

// The rights the verb needs; Open asks for what the caller's handle will be allowed to do.
bool NeededRights(const ControlRequest& request, std::uint32_t& rights)
{
    switch (request.verb) {
    case ControlVerb::Open: return RightsForServiceAccess(request.access, rights);
    case ControlVerb::QueryStatus:
    case ControlVerb::Interrogate: rights = controlRight::Query; return true;
    case ControlVerb::Start: rights = controlRight::Start; return true;
    case ControlVerb::Stop: rights = controlRight::Stop; return true;
    }
    return false;
}

ControlReply Perform(const ControlRequest& request, uid_t caller)
{
    ServiceManager manager;
    if (const ErrorCode code = ServiceManager::OpenLocal(ManagerAccess::Connect, manager); code != err::Success)
        return Refused(code);
    // Whether the service exists is answered first, as the manager answers anyone who may connect.
    ServiceHandle service;
    if (const ErrorCode code = manager.OpenService(request.serviceName, serviceAccess::All, service); code != err::Success)
        return Refused(code);
    std::uint32_t needed = controlRight::All;
    const bool known = NeededRights(request, needed);
    if ((!known && caller != 0) || (ControlRightsOf(request.serviceName, caller) & needed) != needed)
        return Refused(err::AccessDenied);
    ControlReply reply;
    switch (request.verb) {
    case ControlVerb::Open: break;
    case ControlVerb::QueryStatus: reply.code = service.QueryStatus(reply.status); break;
    case ControlVerb::Interrogate: reply.code = service.Interrogate(reply.status); break;
    case ControlVerb::Start: reply.code = service.Start(); break;
    case ControlVerb::Stop: reply.code = service.Stop(reply.status); break;
    }
    return reply;
}

void Serve(net::Socket connection)
{
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(connection.Descriptor(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer)
        return; // the kernel cannot say who called: no answer
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + RequestTimeout;
    while (line.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (line.size() >= LineLimit || left.count() <= 0 ||
            connection.Receive(line, LineLimit - line.size(), left) != net::ReceiveOutcome::Data)
            return;
    }
    const auto request = ParseRequest(line.substr(0, line.find('\n')));
    const ControlReply reply = request ? Perform(*request, peer.uid) : Refused(err::InvalidParameter);
    connection.SendAll(FormatReply(reply));
}

class ListeningSocket {
public:
    explicit ListeningSocket(std::string path) : path_(std::move(path)) {}
    ~ListeningSocket()
    {
        if (socket_.IsOpen())
            ::unlink(path_.c_str());
    }

    ErrorCode Listen()
    {
        const sockaddr_un address = SocketAddress(path_);
        if (path_.size() >= sizeof address.sun_path)
            return err::FilenameExcedRange;
        if (AnotherDaemonAnswers(path_))
            return err::AlreadyExists;
        ::unlink(path_.c_str()); // a socket left by a daemon that did not end cleanly
        net::Socket socket = net::Socket::Adopt(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!socket.IsOpen())
            return ErrorFromErrno(errno);
        if (::bind(socket.Descriptor(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(socket.Descriptor(), 64) != 0)
            return ErrorFromErrno(errno);
        // Every account that reaches run/ may ask; the access list, not the file mode, decides
        // what it may do, and the folders decide who reaches it.
        ::chmod(path_.c_str(), 0666);
        socket_ = std::move(socket);
        return err::Success;
    }

    int Descriptor() const { return socket_.Descriptor(); }

private:
    std::string path_;
    net::Socket socket_;
};

} // namespace

std::filesystem::path ControlSocketPath() { return RunFolder() / "kvsc.sock"; }

ErrorCode RunControlDaemon(const std::atomic<bool>& stop)
{
    EnsureRunFolder();
    ListeningSocket listener(ControlSocketPath().string());
    if (const ErrorCode code = listener.Listen(); code != err::Success)
        return code;
    while (!stop) {
        pollfd waiting{listener.Descriptor(), POLLIN, 0};
        if (::poll(&waiting, 1, 200) <= 0)
            continue;
        const int fd = ::accept4(listener.Descriptor(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        net::Socket connection = net::Socket::Adopt(fd);
        if (requestsInFlight.load() >= MaxConcurrentRequests)
            continue; // closed unanswered: the caller sees no daemon and may retry
        ++requestsInFlight;
        std::thread([connection = std::move(connection)]() mutable {
            Serve(std::move(connection));
            --requestsInFlight;
        }).detach();
    }
    // Requests under way finish before the daemon's state goes away.
    while (requestsInFlight.load() > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return err::Success;
}

} // namespace platform::services
