// kvserver.exe: the filtering service: command conversations and mail on one port. Runs under the service manager, or with
// --foreground until interrupted.
#include "CallerTrust.h"
#include "CommandServer.h"
#include "digest/DigestTimer.h"
#include "scanner/ScannerLessons.h"
#include "index/QuarantineIndex.h"
#include "log/ServerLog.h"
#include "stores/QuarantineStore.h"
#include "mail/MailDelivery.h"
#include "stores/MailSettings.h"
#include "mail/MailSpool.h"
#include "mail/QuarantineWriter.h"
#include "mail/RecipientCallout.h"
#include "text/ComputerName.h"

#include "files/HeldFolder.h"
#include "net/Network.h"
#include "prefix/Prefix.h"
#include "prefix/PrefixModes.h"
#include "registry/Registry.h"
#include "services/ServiceRunner.h"
#include "domain/config/ConfigKeyNames.h"

#include <arpa/inet.h>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <sstream>
#include <string>

namespace {

using namespace platform;
namespace config = korvane::config;

constexpr std::uint16_t CommandPort = 25;
constexpr const char* IdleLimitValue = "CommandTimeout";   // seconds, REG_DWORD
constexpr const char* ExtraClientsValue = "CommandClients"; // blank-separated IPv4 addresses

registry::Key OpenConfig()
{
    registry::Key key;
    registry::Key::Create(registry::RootKey::LocalMachine, config::KeyPath, registry::Access::ReadWrite, key);
    return key;
}

// Program Path, kept when set. Otherwise a folder inside the prefix, so that every prefix (each
// installation, each test) keeps its own global lists and the program's own folder, which a
// package installs read-only, is never written at run time.
constexpr const char* DefaultProgramFolder = "C:\\Program Files\\Korvane\\";

void EnsureProgramPath(const registry::Key& key)
{
    std::string existing;
    if (key.QueryString(config::ProgramPath, config::KeyTextBufferBytes, existing) == err::Success && !existing.empty())
        return;
    // The group makes entries in drive C: the folders are made without following a link, and
    // "Program Files" is root's alone, so that the group cannot rename the folder where root
    // writes the global lists and put a link in its place.
    files::HeldFolder programFiles, folder;
    ErrorCode code = files::HeldFolder::MakeDrivePath("C:\\Program Files", prefix::RootFolderMode, programFiles);
    if (code == err::Success)
        code = programFiles.MakeBelow("Korvane", prefix::SharedFolderMode, folder);
    if (code != err::Success) {
        kvserver::ServerLog(std::string("cannot create ") + DefaultProgramFolder + " (error " + std::to_string(code) + ")");
        return;
    }
    key.SetString(config::ProgramPath, DefaultProgramFolder);
}

kvserver::ServerOptions ReadOptions(const registry::Key& key)
{
    kvserver::ServerOptions options;
    std::string host;
    key.QueryString(config::KorvaneServer, config::KeyTextBufferBytes, host);
    // Only the address that KorvaneServer names, so that a mail server here keeps port 25 elsewhere.
    if (host.empty() || net::ResolveIPv4(host, options.address) != err::Success) {
        kvserver::ServerLog("KorvaneServer \"" + host + "\" does not resolve: listening on 127.0.0.1 only");
        options.address.s_addr = htonl(INADDR_LOOPBACK);
    }
    options.port = net::MappedPort(CommandPort);
    std::uint32_t seconds = 0;
    if (key.QueryDword(IdleLimitValue, seconds) == err::Success && seconds > 0)
        options.idleLimit = std::chrono::seconds(seconds);
    std::string clients;
    key.QueryString(ExtraClientsValue, 4096, clients);
    std::istringstream words(clients);
    for (std::string word; words >> word;) {
        in_addr client{};
        if (::inet_pton(AF_INET, word.c_str(), &client) == 1)
            options.extraClients.push_back(client);
    }
    // Besides root and the service's own account, the account that runs the web site's pages.
    if (const std::optional<uid_t> web = kvserver::WebAccountUid())
        options.trustedAccounts.push_back(*web);
    return options;
}

int Serve(const std::function<void(const std::function<void()>&)>& waitForStop)
{
    if (const std::string exposure = prefix::PrefixExposureReport(); !exposure.empty())
        kvserver::ServerLog(exposure);
    const registry::Key key = OpenConfig();
    EnsureProgramPath(key);
    // A writer killed between its temporary file and the rename left the temporary file behind.
    kvserver::RemoveListLeftovers();
    kvserver::RemoveQuarantineLeftovers();
    // The index of the quarantine: checked against the files (or made from them) by its own thread.
    kvserver::QuarantineIndex index({korvane::quarantineindex::IndexDatabasePath()});
    const kvserver::ActiveQuarantineIndex activeIndex(index);
    index.Start();
    kvserver::ServerOptions options = ReadOptions(key);
    const kvserver::MailSettings mailSettings = kvserver::ReadMailSettings();
    options.mail.hostName = platform::ComputerName();
    options.mail.limits.messageBytes = mailSettings.messageBytes;
    options.mail.allowSourceRoutes = mailSettings.allowSourceRoutes;
    kvserver::RelaySettings relay;
    relay.retryTime = mailSettings.retryTime;
    relay.ownAddress = options.address;
    relay.ownPort = options.port;
    relay.hostName = options.mail.hostName;
    // Good mail waits here for the mail server; only root reads it.
    kvserver::MailSpool spool(prefix::PrefixFolder() / "spool" / "mail", relay);
    if (!spool.Start()) {
        kvserver::ServerLog("cannot make the mail spool in " + (prefix::PrefixFolder() / "spool" / "mail").string());
        return 1;
    }
    kvserver::RecipientCallout callout(mailSettings.calloutCacheTime, options.mail.hostName, options.address, options.port);
    options.mail.recipientReply = [&callout](const std::string& recipient) { return callout.Reply(recipient); };
    options.mail.recipientReplyIsQuick = [&callout](const std::string& recipient) { return callout.Knows(recipient); };
    options.mail.deliver = [&spool](kvserver::ReceivedMessage message) {
        return kvserver::DeliverMessage(message, [&spool](const kvserver::GoodMail& mail) { return spool.Keep(mail); });
    };
    kvserver::CommandServer server;
    if (const ErrorCode code = server.Start(options); code != err::Success) {
        kvserver::ServerLog("cannot listen on " + net::AddressText(options.address) + ":" + std::to_string(options.port) +
                            " (error " + std::to_string(code) + ")");
        return 1;
    }
    kvserver::ServerLog("listening on " + net::AddressText(options.address) + ":" + std::to_string(server.Port()));
    kvserver::DigestTimer digests({options.address, server.Port(), options.mail.hostName});
    digests.Start();
    waitForStop([&] {
        digests.Stop();
        server.Stop();
        spool.Stop();
        kvserver::LessonQueue::Shared().Stop();
        index.Stop();
    });
    kvserver::ServerLog("stopped");
    return 0;
}

int RunInForeground()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    return Serve([&](const std::function<void()>& stop) {
        int received = 0;
        sigwait(&signals, &received);
        stop();
    });
}

int RunAsService()
{
    std::string name = services::ServiceNameFromEnvironment();
    if (name.empty())
        name = config::ServiceName;
    std::mutex guard;
    std::condition_variable wake;
    bool stopRequested = false;
    return services::RunService(
        name,
        [&] {
            return Serve([&](const std::function<void()>& stop) {
                std::unique_lock lock(guard);
                wake.wait(lock, [&] { return stopRequested; });
                stop();
            });
        },
        [&] {
            std::lock_guard lock(guard);
            stopRequested = true;
            wake.notify_all();
        });
}

} // namespace

int main(int argc, char** argv)
{
    // The prefix is read once, here, before any thread starts.
    platform::prefix::PrefixFolder();
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "--foreground")
        return RunInForeground();
    if (!mode.empty()) {
        std::fprintf(stderr, "usage: kvserver.exe [--foreground]\n"
                             "Without arguments it runs as the service \"Korvane Enterprise\" under kvsc.\n");
        return 2;
    }
    return RunAsService();
}
