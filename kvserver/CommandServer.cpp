#include "CommandServer.h"

#include "CallerTrust.h"
#include "CommandConversation.h"
#include "ServerLog.h"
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

std::string UidText(const std::optional<uid_t>& uid) { return uid ? "uid " + std::to_string(*uid) : "uid unknown"; }

} // namespace

platform::ErrorCode CommandServer::Start(const ServerOptions& options)
{
    Stop();
    options_ = options;
    CallerTrust trust{options.trustedAccounts, options.extraClients};
    trust.accounts.push_back(0);
    trust.accounts.push_back(::geteuid());

    platform::net::ConnectionServerOptions serving;
    serving.address = options.address;
    serving.port = options.port;
    serving.greeting = Greeting();
    serving.refusal = "-ERR too many connections\r\n";
    serving.chooseAfterBytes = korvane::FrameTag.size();
    serving.limits.idle = options.idleLimit;
    serving.limits.total = options.totalLimit;
    serving.limits.connections = options.connections;
    serving.limits.connectionsPerAddress = options.connectionsPerAddress;
    serving.limits.keptForTrusted = options.keptForTrusted;
    serving.trust = [trust](int descriptor, const in_addr& peer) { return trust.Allows(descriptor, peer); };
    serving.handlerFor = [this](const PeerInfo& peer, std::string_view first) -> std::unique_ptr<LineHandler> {
        const std::string client = platform::net::AddressText(peer.address);
        if (!first.starts_with(korvane::FrameTag)) {
            // The mail side answers these once it is there.
            return std::make_unique<RefusedConversation>("-ERR not a command frame\r\n", client + ": not a command frame");
        }
        if (!peer.trusted) {
            return std::make_unique<RefusedConversation>(
                "-ERR this caller may not command the service\r\n",
                "refused a command conversation from " + client + " (" + UidText(CallerUid(peer.descriptor, peer.address)) + ")");
        }
        ConversationBegins();
        return std::make_unique<CommandConversation>(client, [this] { ConversationEnds(); });
    };

    {
        std::lock_guard lock(guard_);
        stopping_ = false;
        dirty_ = false;
    }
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

void CommandServer::ConversationBegins()
{
    ++processing_;
    {
        std::lock_guard lock(guard_);
        dirty_ = true;
    }
    changed_.notify_one();
}

void CommandServer::ConversationEnds()
{
    --processing_;
    ++done_;
    {
        std::lock_guard lock(guard_);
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
        dirty_ = false;
        lock.unlock();
        PublishCounters();
        lock.lock();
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
    Key threads;
    // Only into a key that exists: a service being uninstalled must not bring its key back.
    if (Key::Open(RootKey::LocalMachine, korvane::config::KeyPathOf(korvane::config::Threads), Access::Write, threads) != platform::err::Success)
        return;
    // Conversations are served as their bytes come, so none waits for a worker.
    threads.SetDword(korvane::config::Waiting, 0);
    threads.SetDword(korvane::config::Processing, static_cast<std::uint32_t>(processing_.load()));
    threads.SetDword(korvane::config::Done, static_cast<std::uint32_t>(done_.load()));
}

} // namespace kvserver
