/*
 * Runs one listening port for both mail and commands. The connection server reads the first bytes
 * of each connection, and handlerFor picks an SMTP conversation, a command conversation for a
 * trusted caller, or a refusal. The start and end of conversations, and work changes the server
 * reports, mark the counters dirty. A publisher thread then writes the waiting, processing and
 * done counts to the registry, with at least 100 ms between writes. Stop joins that thread and
 * writes a last time.
 */
#include "CommandServer.h"

#include "CallerTrust.h"
#include "CommandConversation.h"
#include "log/ServerLog.h"
#include "mail/HostedDomains.h"
#include "mail/MailDelivery.h"
#include "domain/config/ConfigKey.h"
#include "domain/protocol/CommandFrame.h"
#include "registry/Registry.h"
#include "text/ComputerName.h"

#include <arpa/inet.h>
#include <unistd.h>

namespace kvserver {

namespace {

using platform::net::LineHandler;
using platform::net::PeerInfo;

std::string Greeting() { return "220 " + platform::ComputerName() + " Korvane Enterprise command service ready\r\n"; }

// The counters reach the registry at most this often (and once more at the stop).
constexpr std::chrono::milliseconds PublishGap(100);

std::string UidText(const std::optional<uid_t>& uid) { return uid ? "uid " + std::to_string(*uid) : "uid unknown"; }

} // namespace

platform::ErrorCode CommandServer::Start(const ServerOptions& options)
{
    // Any earlier run is ended, and its publisher joined, before the options are replaced.
    Stop();
    options_ = options;
    // Missing mail options get defaults: the computer's name, the hosted-domain recipient check
    // (treated as quick), and delivery with empty delivery options.
    if (options_.mail.hostName.empty())
        options_.mail.hostName = platform::ComputerName();
    if (!options_.mail.recipientReply) {
        options_.mail.recipientReply = HostedRecipientReply;
        options_.mail.recipientReplyIsQuick = [](const std::string&) { return true; };
    }
    if (!options_.mail.deliver)
        options_.mail.deliver = [](ReceivedMessage message) { return DeliverMessage(message, {}); };
    // Besides the configured accounts, root and the service's own effective uid may always
    // command.
    CallerTrust trust{options.trustedAccounts, options.extraClients};
    trust.accounts.push_back(0);
    trust.accounts.push_back(::geteuid());

    platform::net::ConnectionServerOptions serving;
    serving.address = options.address;
    serving.port = options.port;
    serving.greeting = Greeting();
    serving.refusal = "-ERR too many connections\r\n";
    // The server reads this many bytes before calling handlerFor, so first can be compared with
    // the tag.
    serving.chooseAfterBytes = korvane::FrameTag.size();
    serving.limits.idle = options.idleLimit;
    serving.limits.total = options.totalLimit;
    serving.limits.connections = options.connections;
    serving.limits.connectionsPerAddress = options.connectionsPerAddress;
    serving.limits.keptForTrusted = options.keptForTrusted;
    serving.workers = options.workers;
    serving.keptWorkers = options.commandWorkers;
    // Choosing asks at most the kernel who the caller is: the loop does it without a worker.
    serving.quickChoice = true;
    serving.workChanged = [this] { MarkChanged(); };
    // The lambda holds its own copy of trust, which lives as long as the server keeps the
    // callback.
    serving.trust = [trust](int descriptor, const in_addr& peer) { return trust.Allows(descriptor, peer); };
    serving.handlerFor = [this](const PeerInfo& peer, std::string_view first) -> std::unique_ptr<LineHandler> {
        const std::string client = platform::net::AddressText(peer.address);
        // Anything that does not start with the tag is mail. SMTP conversations are counted like
        // command ones.
        if (!first.starts_with(korvane::FrameTag)) {
            ConversationBegins();
            return std::make_unique<SmtpConversation>(client, options_.mail, [this] { ConversationEnds(); });
        }
        // An untrusted command caller gets one error line, and the refusal is logged with its uid
        // when the kernel knows it.
        if (!peer.Trusted()) {
            return std::make_unique<RefusedConversation>(
                "-ERR this caller may not command the service\r\n",
                "refused a command conversation from " + client + " (" + UidText(CallerUid(peer.descriptor, peer.address)) + ")");
        }
        ConversationBegins();
        return std::make_unique<CommandConversation>(client, [this] { ConversationEnds(); });
    };

    {
        std::lock_guard lock(guard_);
        // Stop left stopping_ set. Without this reset the new publisher would end at once.
        stopping_ = false;
        dirty_ = false;
    }
    {
        std::lock_guard lock(publishGuard_);
        // With nothing published, the first publish writes all three counters.
        published_.reset();
    }
    // The key is created only here. PublishCounters only opens it, so it does not bring back a key
    // removed by uninstalling.
    CreateCountersKey();
    PublishCounters();
    publisher_ = std::thread([this] { PublishWhenChanged(); });
    const platform::ErrorCode code = server_.Start(std::move(serving));
    if (code != platform::err::Success)
        Stop();
    return code;
}

void CommandServer::Stop()
{
    // The server stops first, so no further changes arrive. A second Stop returns after this call,
    // without a final publish.
    server_.Stop();
    {
        std::lock_guard lock(guard_);
        if (stopping_)
            return;
        stopping_ = true;
    }
    changed_.notify_all();
    if (publisher_.joinable())
        publisher_.join();
    PublishCounters();
}

void CommandServer::ConversationBegins() { MarkChanged(); }

void CommandServer::ConversationEnds()
{
    // done_ is counted before MarkChanged, so the publish that follows sees it.
    ++done_;
    MarkChanged();
}

void CommandServer::MarkChanged()
{
    {
        std::lock_guard lock(guard_);
        // Only the first mark since the last publish wakes the publisher; later ones find dirty_
        // set and return.
        if (dirty_)
            return; // the publisher knows already
        dirty_ = true;
    }
    changed_.notify_one();
}

void CommandServer::PublishWhenChanged()
{
    std::unique_lock lock(guard_);
    while (!stopping_) {
        changed_.wait(lock, [this] { return stopping_ || dirty_; });
        if (!dirty_)
            continue;
        // dirty_ is cleared before the write, and the lock is released during it. A change during
        // the write marks again, and MarkChanged is never held up by a registry flush. Example:
        // fifty conversations ending within 100 ms give about two writes.
        dirty_ = false;
        lock.unlock();
        PublishCounters();
        lock.lock();
        // Every registry write is a flush to disk: changes within the gap go out together.
        changed_.wait_for(lock, PublishGap, [this] { return stopping_; });
    }
}

void CommandServer::CreateCountersKey()
{
    using namespace platform::registry;
    Key threads;
    Key::Create(RootKey::LocalMachine, korvane::config::KeyPathOf(korvane::config::Threads), Access::ReadWrite, threads);
}

void CommandServer::PublishCounters()
{
    using namespace platform::registry;
    // The snapshot is taken before publishGuard_, which serializes the publisher thread and Stop.
    const Counters now{static_cast<std::uint32_t>(server_.Waiting()), static_cast<std::uint32_t>(server_.Processing()),
                       static_cast<std::uint32_t>(done_.load())};
    std::lock_guard lock(publishGuard_);
    if (published_ && *published_ == now)
        return;
    Key threads;
    // Only into a key that exists: a service being uninstalled must not bring its key back.
    if (Key::Open(RootKey::LocalMachine, korvane::config::KeyPathOf(korvane::config::Threads), Access::Write, threads) != platform::err::Success)
        return;
    // Each write is a flush of the registry to disk: only the counters that moved are written.
    auto write = [&](const char* name, std::uint32_t value, std::uint32_t before) {
        // A counter is skipped only when something was published before and its value has not
        // moved. The && chain stops at the first failed write. Example: before {2,1,10} and now
        // {2,0,11}, only Processing and Done are written.
        return (published_ && value == before) || threads.SetDword(name, value) == platform::err::Success;
    };
    const Counters before = published_.value_or(Counters{});
    const bool written = write(korvane::config::Waiting, now.waiting, before.waiting) &&
                         write(korvane::config::Processing, now.processing, before.processing) &&
                         write(korvane::config::Done, now.done, before.done);
    // After a failed write published_ is cleared, so the next publish writes all three counters
    // again.
    if (written)
        published_ = now;
    else
        published_.reset();
}

} // namespace kvserver
