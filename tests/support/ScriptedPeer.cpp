/*
 * Listens on a TCP socket and serves connections one at a time on a single background thread.
 * Serve accepts a connection and reserves a slot in received_; Converse then plays that
 * connection's script, appending every received byte under guard_ so the test thread can call
 * Connections and Received at any time. Every wait polls for 50 ms and checks stopping_ again, so
 * Stop ends the thread soon after any Write in progress has finished.
 */
#include "support/ScriptedPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

namespace {

constexpr int PollMs = 50;

bool Readable(int fd)
{
    pollfd descriptor{fd, POLLIN, 0};
    return ::poll(&descriptor, 1, PollMs) > 0;
}

} // namespace

ScriptedPeer::ScriptedPeer(std::vector<PeerConversation> conversations, const std::string& bindAddress, std::uint16_t port)
    : conversations_(std::move(conversations))
{
    // An empty list becomes one default script: no greeting, and received lines go unanswered.
    if (conversations_.empty())
        conversations_.emplace_back();
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, bindAddress.c_str(), &address.sin_addr);
    address.sin_port = htons(port);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("scripted peer cannot listen");
    // With port 0 the kernel chose the port; getsockname gives it back for Port().
    port_ = ntohs(address.sin_port);
    // Started last, once listener_ and port_ are set, because Serve reads them.
    thread_ = std::thread([this] { Serve(); });
}

ScriptedPeer::~ScriptedPeer() { Stop(); }

void ScriptedPeer::Stop()
{
    // Set before the join so Serve and any Converse leave their loops; the listener is closed only
    // once the thread no longer uses it.
    stopping_ = true;
    if (thread_.joinable())
        thread_.join();
    if (listener_ >= 0)
        ::close(listener_);
    listener_ = -1;
}

int ScriptedPeer::Connections() const
{
    std::lock_guard lock(guard_);
    return static_cast<int>(received_.size());
}

std::vector<std::string> ScriptedPeer::Received() const
{
    std::lock_guard lock(guard_);
    return received_;
}

void ScriptedPeer::Serve()
{
    while (!stopping_) {
        if (!Readable(listener_))
            continue;
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        // The slot is reserved under the lock before the conversation, so Connections counts a
        // connection from its accept; with two scripts, connection index 2 gets script 1.
        std::size_t index;
        {
            std::lock_guard lock(guard_);
            index = received_.size();
            received_.emplace_back();
        }
        Converse(connection, conversations_[std::min(index, conversations_.size() - 1)], index);
        ::close(connection);
    }
}

void ScriptedPeer::Write(int connection, const PeerReply& reply)
{
    for (const std::string& piece : reply.pieces) {
        // The pause comes before every piece, the first included; send results are ignored, and
        // MSG_NOSIGNAL prevents SIGPIPE from a closed connection.
        if (reply.pause.count() > 0)
            std::this_thread::sleep_for(reply.pause);
        ::send(connection, piece.data(), piece.size(), MSG_NOSIGNAL);
    }
}

void ScriptedPeer::Converse(int connection, const PeerConversation& script, std::size_t index)
{
    // Waits for the test to release the future, checking stopping_ between 50 ms waits.
    if (script.heldUntil.valid())
        while (!stopping_ && script.heldUntil.wait_for(std::chrono::milliseconds(PollMs)) != std::future_status::ready) {
        }
    if (script.greeting)
        Write(connection, *script.greeting);
    // Returning here makes Serve close the connection without reading.
    if (script.closeAtOnce)
        return;
    std::string pending;
    std::size_t answered = 0;
    bool inData = false;
    while (!stopping_) {
        if (!Readable(connection))
            continue;
        char buffer[65536];
        const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
        if (got <= 0)
            return;
        {
            std::lock_guard lock(guard_);
            received_[index].append(buffer, static_cast<std::size_t>(got));
        }
        // Only the new bytes are searched and the lines taken are dropped once, so that a long
        // line costs its length, not its length times the number of reads it took.
        std::size_t searched = pending.size(), start = 0;
        pending.append(buffer, static_cast<std::size_t>(got));
        // Each complete line, newline included, is handled; start marks the first byte not yet
        // taken, so a partial line stays in pending for the next read.
        for (std::size_t end; (end = pending.find('\n', searched)) != std::string::npos; start = searched = end + 1) {
            const std::string line = pending.substr(start, end + 1 - start);
            // In HTTP mode only the empty line ending a request's headers takes a reply.
            if (script.httpRequests && line != "\r\n")
                continue;
            bool dataStarts = false;
            // The DATA line itself takes the next reply, then only ".\r\n" does; for example,
            // replies for HELO, MAIL, RCPT, DATA and the final dot make five entries.
            if (inData) {
                if (line != ".\r\n")
                    continue;
                inData = false;
            } else if (script.smtpData && line == "DATA\r\n") {
                inData = dataStarts = true;
            }
            // Past the list, a DATA line gets 354 rather than otherwise; without otherwise the
            // line gets nothing, but it still counts.
            if (answered < script.replies.size())
                Write(connection, script.replies[answered]);
            else if (dataStarts && script.otherwise)
                Write(connection, Reply("354 go on\r\n"));
            else if (script.otherwise)
                Write(connection, *script.otherwise);
            ++answered;
        }
        pending.erase(0, start);
    }
}

} // namespace testsupport
