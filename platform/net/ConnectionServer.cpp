#include "net/ConnectionServer.h"

#include "errors/LastError.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform::net {

using Clock = std::chrono::steady_clock;

struct ConnectionServer::Connection {
    Socket socket;
    PeerInfo peer;
    Clock::time_point started;
    Clock::time_point lastLine;
    std::string input;
    std::string output;
    std::unique_ptr<LineHandler> handler;
    bool closing = false;  // close once the output is sent
    bool busy = false;     // a worker holds the handler and the input taken so far
    bool peerDone = false; // the peer ended its side: answer what came, then close
    std::uint64_t serial = 0;
    std::uint32_t interest = 0; // the events epoll watches for now
};

// A connection's input handed to a worker with its handler; it comes back with the answers and
// what input is left.
struct ConnectionServer::Job {
    std::uint64_t serial = 0;
    PeerInfo peer;
    std::unique_ptr<LineHandler> handler;
    std::string input;
    std::string output;
    bool closing = false;
    bool refused = false; // no handler would take the conversation
};

namespace {

constexpr std::chrono::milliseconds Tick(100); // how often deadlines are looked at

void SetNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Last words on a connection about to close: one attempt, never waiting for the peer.
void SendLast(int fd, const std::string& text)
{
    if (!text.empty())
        (void)!::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

// Whether `input` holds a whole unit for the handler (or, without one yet, enough to choose it).
bool HasUnit(const ConnectionServerOptions& options, const LineHandler* handler, const std::string& input)
{
    const std::size_t lineEnd = input.find('\n');
    if (!handler)
        return lineEnd != std::string::npos || (options.chooseAfterBytes > 0 && input.size() >= options.chooseAfterBytes);
    const Wanted wanted = handler->Next();
    if (wanted.bytes == 0)
        return lineEnd != std::string::npos;
    return input.size() >= wanted.bytes || (wanted.orLineEnd && lineEnd != std::string::npos);
}

// Chooses the handler if there is none yet, then hands it every whole unit of `input`; false when
// no handler takes the conversation. With `quickOnly`, stops before the first unit the handler
// does not call quick (and before choosing a handler, unless that is quick).
bool Digest(const ConnectionServerOptions& options, const PeerInfo& peer, std::unique_ptr<LineHandler>& handler,
            std::string& input, std::string& output, bool& closing, bool quickOnly = false)
{
    if (output.size() >= options.limits.outputBytes)
        return true; // nothing more is answered until the peer has taken some
    if (closing)
        return true;
    if (!handler) {
        if (quickOnly && !options.quickChoice)
            return true;
        const std::size_t lineEnd = input.find('\n');
        const bool enough = options.chooseAfterBytes > 0 && input.size() >= options.chooseAfterBytes;
        if (lineEnd == std::string::npos && !enough)
            return true;
        std::string_view first = std::string_view(input).substr(0, std::min(lineEnd, input.size()));
        if (!first.empty() && first.back() == '\r')
            first.remove_suffix(1);
        if (options.handlerFor)
            handler = options.handlerFor(peer, first);
        if (!handler)
            return false;
    }
    FeedHandler(*handler, input, output, closing, quickOnly, options.limits.outputBytes);
    return true;
}

} // namespace

void FeedHandler(LineHandler& handler, std::string& input, std::string& output, bool& closing, bool quickOnly,
                 std::size_t outputBound)
{
    std::size_t start = 0; // erased once at the end: a long DATA is many lines
    while (!closing && output.size() < outputBound) {
        const std::string_view rest(input.data() + start, input.size() - start);
        const std::size_t lineEnd = rest.find('\n');
        const Wanted wanted = handler.Next();
        bool close = false;
        std::size_t used = 0;
        if (wanted.bytes == 0) {
            if (lineEnd == std::string::npos)
                break;
            std::string_view line = rest.substr(0, lineEnd);
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            if (quickOnly && !handler.Quick(line))
                break;
            output += handler.OnLine(line, close);
            used = lineEnd + 1;
        } else {
            used = wanted.bytes;
            if (wanted.orLineEnd && lineEnd != std::string::npos && lineEnd < used)
                used = lineEnd + 1;
            if (rest.size() < used || (quickOnly && !handler.Quick(rest.substr(0, used))))
                break;
            output += handler.OnBytes(rest.substr(0, used), close);
        }
        closing = close;
        start += used;
    }
    input.erase(0, start);
}

bool PeerInfo::Trusted() const
{
    if (!trusted)
        trusted = trust && *trust && (*trust)(descriptor, address);
    return *trusted;
}

ConnectionServer::ConnectionServer() = default;
ConnectionServer::~ConnectionServer() { Stop(); }

ErrorCode ConnectionServer::Start(ConnectionServerOptions options)
{
    Stop();
    options_ = std::move(options);
    if (const ErrorCode code = listener_.ListenOnPort(options_.address, options_.port); code != err::Success)
        return code;
    SetNonBlocking(listener_.Descriptor());
    epoll_.Reset(::epoll_create1(EPOLL_CLOEXEC));
    wake_.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!epoll_.IsOpen() || !wake_.IsOpen()) {
        const ErrorCode code = ErrorFromErrno(errno);
        Stop();
        return code;
    }
    epoll_event listening{EPOLLIN, {.fd = listener_.Descriptor()}};
    epoll_event waking{EPOLLIN, {.fd = wake_.Get()}};
    ::epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, listener_.Descriptor(), &listening);
    ::epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, wake_.Get(), &waking);
    stopping_ = false;
    acceptPaused_ = false;
    for (std::size_t i = 0; i < options_.workers; ++i)
        workers_.emplace_back([this] { Work(0); });
    for (std::size_t i = 0; options_.workers > 0 && i < options_.keptWorkers; ++i)
        workers_.emplace_back([this] { Work(1); });
    thread_ = std::thread([this] { Loop(); });
    return err::Success;
}

void ConnectionServer::Stop()
{
    stopping_ = true;
    WakeLoop();
    if (thread_.joinable())
        thread_.join();
    {
        std::lock_guard lock(jobsGuard_); // no worker between its look at stopping_ and its wait
    }
    for (std::condition_variable& ready : jobsReady_)
        ready.notify_all();
    for (std::thread& worker : workers_)
        worker.join();
    workers_.clear();
    {
        std::lock_guard lock(jobsGuard_);
        for (auto& lane : jobs_)
            lane.clear();
    }
    {
        std::lock_guard lock(finishedGuard_);
        finished_.clear();
    }
    wakePending_ = false;
    waiting_ = 0;
    processing_ = 0;
    listener_.Close();
    epoll_.Reset();
    wake_.Reset();
}

void ConnectionServer::WakeLoop() const
{
    if (wake_.IsOpen()) {
        const std::uint64_t one = 1;
        (void)!::write(wake_.Get(), &one, sizeof one);
    }
}

void ConnectionServer::Changed() const
{
    if (options_.workChanged)
        options_.workChanged();
}

void ConnectionServer::Submit(std::unique_ptr<Job> job)
{
    const std::size_t lane = options_.keptWorkers > 0 && job->handler && job->handler->OnKeptWorkers() ? 1 : 0;
    {
        std::lock_guard lock(jobsGuard_);
        jobs_[lane].push_back(std::move(job));
        ++waiting_;
    }
    jobsReady_[lane].notify_one();
    Changed();
}

void ConnectionServer::Work(std::size_t lane)
{
    for (;;) {
        std::unique_ptr<Job> job;
        {
            std::unique_lock lock(jobsGuard_);
            jobsReady_[lane].wait(lock, [this, lane] { return stopping_ || !jobs_[lane].empty(); });
            if (stopping_)
                return;
            job = std::move(jobs_[lane].front());
            jobs_[lane].pop_front();
            --waiting_;
            ++processing_;
        }
        Changed();
        job->refused = !Digest(options_, job->peer, job->handler, job->input, job->output, job->closing);
        {
            std::lock_guard lock(finishedGuard_);
            finished_.push_back(std::move(job));
            --processing_;
        }
        Changed();
        // The loop clears the flag before it takes the finished work: a wake-up already on its
        // way brings this job along.
        if (!wakePending_.exchange(true))
            WakeLoop();
    }
}

void ConnectionServer::Loop()
{
    epoll_event events[64];
    while (!stopping_) {
        const int ready = ::epoll_wait(epoll_.Get(), events, 64, static_cast<int>(Tick.count()));
        for (int i = 0; i < ready; ++i) {
            const int fd = events[i].data.fd;
            if (fd == wake_.Get())
                OnWake();
            else if (fd == listener_.Descriptor())
                OnAcceptable();
            else
                OnConnectionEvent(fd, events[i].events);
        }
        if (acceptPaused_ && Clock::now() >= acceptAgain_)
            ResumeAccepting();
        DropLate();
    }
    for (auto& entry : connections_)
        ::epoll_ctl(epoll_.Get(), EPOLL_CTL_DEL, entry.first, nullptr);
    connections_.clear();
}

void ConnectionServer::OnAcceptable()
{
    for (;;) {
        sockaddr_in remote{};
        socklen_t length = sizeof remote;
        const int fd =
            ::accept4(listener_.Descriptor(), reinterpret_cast<sockaddr*>(&remote), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            // The listener stays readable while the queue holds connections: pause rather than spin.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                PauseAccepting();
            return;
        }
        Admit(fd, remote);
    }
}

// A new connection within the caps is greeted and watched; one over them hears the refusal.
void ConnectionServer::Admit(int fd, const sockaddr_in& remote)
{
    const ConnectionLimits& limits = options_.limits;
    auto connection = std::make_unique<Connection>();
    connection->socket = Socket::Adopt(fd);
    connection->peer.address = remote.sin_addr;
    connection->peer.descriptor = fd;
    connection->peer.trust = &options_.trust;
    const std::size_t open = limits.connections > limits.keptForTrusted ? limits.connections - limits.keptForTrusted : 0;
    // Within the places open to anyone trust does not matter; beyond them only a trusted peer
    // passes, up to the cap on all connections.
    const bool withinOpen = connections_.size() < open && ConnectionsFrom(remote.sin_addr) < limits.connectionsPerAddress;
    const bool overCap = !withinOpen && (connections_.size() >= limits.connections || !connection->peer.Trusted());
    if (overCap) {
        SendLast(fd, options_.refusal);
        return;
    }
    connection->started = connection->lastLine = Clock::now();
    connection->serial = ++serials_;
    connection->output = options_.greeting;
    epoll_event interest{EPOLLIN, {.fd = fd}};
    ::epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, fd, &interest);
    connection->interest = EPOLLIN;
    Connection& added = *(connections_[fd] = std::move(connection));
    if (!Flush(added))
        Drop(fd);
}

void ConnectionServer::OnConnectionEvent(int fd, std::uint32_t events)
{
    const auto found = connections_.find(fd);
    if (found == connections_.end())
        return;
    Connection& connection = *found->second;
    bool keep = true;
    if (events & (EPOLLIN | EPOLLHUP | EPOLLERR))
        keep = OnReadable(connection);
    if (keep && (events & EPOLLOUT)) {
        const bool wasBacklogged = Backlogged(connection);
        keep = Flush(connection);
        // The peer took enough of its replies: the input that waited is answered now.
        if (keep && wasBacklogged && !Backlogged(connection))
            keep = Answer(connection);
    }
    if (!keep)
        Drop(fd);
}

// Reads what the socket holds, as far as may wait unanswered; false when the connection is done with.
bool ConnectionServer::OnReadable(Connection& connection)
{
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::recv(connection.socket.Descriptor(), buffer, sizeof buffer, 0);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return Answer(connection);
        // A peer that ends its side still has its last lines answered, as far as it listens.
        if (got == 0) {
            connection.peerDone = true;
            return Answer(connection);
        }
        if (got < 0)
            return false;
        connection.input.append(buffer, static_cast<std::size_t>(got));
        // A short read emptied the socket: epoll (level-triggered) reports what comes later, so
        // the read that would only say EAGAIN is spared.
        if (connection.input.size() > Capacity(connection) || Backlogged(connection) ||
            static_cast<std::size_t>(got) < sizeof buffer)
            return Answer(connection);
    }
}

// Hands every whole unit (line or raw bytes) to the handler, here or through a worker; false
// when the connection is done with.
bool ConnectionServer::Answer(Connection& connection)
{
    if (connection.busy)
        return Flush(connection);
    const std::size_t before = connection.input.size();
    if (options_.workers == 0 || connection.closing) {
        if (!connection.closing &&
            !Digest(options_, connection.peer, connection.handler, connection.input, connection.output, connection.closing))
            return false;
    } else if (connection.handler || options_.quickChoice) {
        // Quick units are answered here; the first that is not goes to a worker with the rest.
        if (!Digest(options_, connection.peer, connection.handler, connection.input, connection.output, connection.closing, true))
            return false;
    }
    if (connection.input.size() != before)
        connection.lastLine = Clock::now();
    const bool unitLeft = HasUnit(options_, connection.handler.get(), connection.input);
    // A peer that reads none of its replies is answered no further (Flush stops reading it): its
    // input waits until it has taken some, or the idle limit ends the conversation.
    if (Backlogged(connection))
        return Flush(connection);
    if (!connection.closing && options_.workers > 0 && unitLeft) {
        HandToWorker(connection);
        return Flush(connection);
    }
    if (connection.peerDone && !unitLeft)
        connection.closing = true;
    if (connection.input.size() > Capacity(connection))
        return false;
    return Flush(connection);
}

// The handler and the input go to a worker; the connection waits for them (TakeBackFinished).
void ConnectionServer::HandToWorker(Connection& connection)
{
    auto job = std::make_unique<Job>();
    job->serial = connection.serial;
    job->peer = connection.peer;
    job->handler = std::move(connection.handler);
    job->input = std::move(connection.input);
    connection.input.clear();
    connection.busy = true;
    Submit(std::move(job));
}

// Sends what it can and watches for what the connection waits for now; false when the
// connection is done with.
bool ConnectionServer::Flush(Connection& connection)
{
    while (!connection.output.empty()) {
        const ssize_t sent =
            ::send(connection.socket.Descriptor(), connection.output.data(), connection.output.size(), MSG_NOSIGNAL);
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (sent <= 0)
            return false;
        connection.output.erase(0, static_cast<std::size_t>(sent));
    }
    const int fd = connection.socket.Descriptor();
    // Input beyond what may wait is left in the socket until the handler has taken some, and all
    // input while the replies waiting pass their bound: a client that sends faster than its
    // message is handled, or reads its replies slower than it asks for them, is slowed down, not
    // cut off, and the replies never pile up here.
    const bool full = connection.input.size() > Capacity(connection) || Backlogged(connection);
    const std::uint32_t reading = connection.peerDone || full ? 0u : static_cast<std::uint32_t>(EPOLLIN);
    const std::uint32_t wanted = reading | (connection.output.empty() ? 0u : static_cast<std::uint32_t>(EPOLLOUT));
    if (wanted != connection.interest) {
        epoll_event interest{wanted, {.fd = fd}};
        ::epoll_ctl(epoll_.Get(), EPOLL_CTL_MOD, fd, &interest);
        connection.interest = wanted;
    }
    return !(connection.closing && connection.output.empty());
}

bool ConnectionServer::Backlogged(const Connection& connection) const
{
    return connection.output.size() >= options_.limits.outputBytes;
}

void ConnectionServer::OnWake()
{
    std::uint64_t count = 0;
    (void)!::read(wake_.Get(), &count, sizeof count);
    TakeBackFinished();
}

// A worker's answers go back to their connection, if it is still there.
void ConnectionServer::TakeBackFinished()
{
    std::deque<std::unique_ptr<Job>> finished;
    wakePending_ = false;
    {
        std::lock_guard lock(finishedGuard_);
        finished.swap(finished_);
    }
    for (auto& job : finished) {
        const auto found = std::find_if(connections_.begin(), connections_.end(),
                                        [&](const auto& entry) { return entry.second->serial == job->serial; });
        if (found == connections_.end())
            continue;
        Connection& connection = *found->second;
        connection.busy = false;
        connection.handler = std::move(job->handler);
        connection.input.insert(0, job->input);
        connection.output += job->output;
        connection.closing = job->closing;
        connection.lastLine = Clock::now();
        if (job->refused || !Answer(connection))
            Drop(found->first);
    }
}

// Ends the connections past their idle or total limit, with the handler's last words.
void ConnectionServer::DropLate()
{
    const ConnectionLimits& limits = options_.limits;
    const auto now = Clock::now();
    std::vector<int> late;
    for (const auto& [fd, connection] : connections_) {
        // A connection in a worker's hands is not idle; its total limit still holds.
        const bool idle = !connection->busy && now - connection->lastLine > limits.idle;
        if (idle || now - connection->started > limits.total) {
            if (connection->handler && !connection->busy)
                SendLast(fd, connection->output + connection->handler->OnLimit());
            late.push_back(fd);
        }
    }
    for (int fd : late)
        Drop(fd);
}

void ConnectionServer::Drop(int fd)
{
    ::epoll_ctl(epoll_.Get(), EPOLL_CTL_DEL, fd, nullptr);
    connections_.erase(fd);
    ResumeAccepting(); // a descriptor came free
}

void ConnectionServer::PauseAccepting()
{
    ::epoll_ctl(epoll_.Get(), EPOLL_CTL_DEL, listener_.Descriptor(), nullptr);
    acceptPaused_ = true;
    acceptAgain_ = Clock::now() + options_.limits.acceptPause;
}

void ConnectionServer::ResumeAccepting()
{
    if (!acceptPaused_)
        return;
    acceptPaused_ = false;
    epoll_event interest{EPOLLIN, {.fd = listener_.Descriptor()}};
    ::epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, listener_.Descriptor(), &interest);
}

std::size_t ConnectionServer::ConnectionsFrom(const in_addr& address) const
{
    return static_cast<std::size_t>(std::count_if(connections_.begin(), connections_.end(), [&](const auto& entry) {
        return entry.second->peer.address.s_addr == address.s_addr;
    }));
}

// How much input may wait unanswered: a line, or what the handler asked for.
std::size_t ConnectionServer::Capacity(const Connection& connection) const
{
    const std::size_t line = options_.limits.lineBytes;
    if (connection.busy)
        return line; // the handler is in a worker's hands
    return std::max(line, connection.handler ? connection.handler->Next().bytes : 0);
}

} // namespace platform::net
