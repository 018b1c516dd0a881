/*
 * Runs the digest look. RunDueDigests walks the account folders under the quarantine root and
 * decides from each account's LastDigest value and the schedule whether a digest is due. A due
 * account with digests turned on goes to a DigestPass, which reads the held messages (through the
 * quarantine index when it is checked and ready), composes the mail and delivers it. One
 * DigestPass lives for one look, so the index and the link secret are each fetched at most once
 * per look, and only when an account needs them. DigestTimer runs the look on its own thread, at
 * start and then every interval until Stop.
 */
#include "digest/DigestTimer.h"

#include "digest/DigestQuarantine.h"
#include "digest/DigestSchedule.h"
#include "index/QuarantineIndex.h"
#include "log/ServerLog.h"
#include "stores/NoFollowFolder.h"

#include "domain/accounts/Accounts.h"
#include "domain/base/SingleName.h"
#include "domain/config/AccountValueReader.h"
#include "domain/config/ConfigKey.h"
#include "domain/config/ConfigKeyNames.h"
#include "domain/config/DigestSettings.h"
#include "domain/config/QuarantineSettings.h"
#include "domain/config/Settings.h"
#include "domain/config/SiteSettings.h"
#include "domain/digest/DigestMail.h"
#include "domain/digest/DigestToken.h"
#include "domain/quarantineindex/IndexReader.h"
#include "registry/Registry.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>

namespace kvserver {

namespace {

namespace config = korvane::config;
using namespace std::chrono_literals;

// Times passed around here are nanoseconds since the epoch; the schedule and the mail work in
// seconds and divide by this.
constexpr std::int64_t NanosPerSecond = 1'000'000'000;
// Ten minutes in nanoseconds, the unit of `now` and of the values kept in `retryAfter`.
constexpr std::int64_t RetryPause = 10 * 60 * NanosPerSecond;

// The account's LastDigest read as a whole decimal number in nanoseconds, as RecordRun writes it.
// Empty text, anything after the digits, or a number beyond int64 gives nullopt, and the account
// then counts as never run.
std::optional<std::int64_t> LastRun(const std::string& account)
{
    const std::string text = korvane::ReadAccountValue(account, config::LastDigest);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Writes `now` as decimal text into LastDigest under the account's key, creating the key if
// needed. A failure is only logged, so the next look still sees the older run.
void RecordRun(const std::string& account, std::int64_t now)
{
    using namespace platform::registry;
    Key key;
    if (Key::Create(RootKey::LocalMachine, config::KeyPathOf(std::string(config::Accounts) + "\\" + account),
                    Access::ReadWrite, key) != platform::err::Success ||
        key.SetString(config::LastDigest, std::to_string(now)) != platform::err::Success)
        ServerLog("digest for " + account + ": cannot record its run; it may be sent again");
}

// The service's index of the quarantine at `root`, checked against the files just now: it tells
// which files came in since a time, so a digest need not look at every file of an account.
std::optional<korvane::quarantineindex::IndexReader> CheckedIndex(const std::string& root)
{
    // Any failure here returns nullopt, and the caller then reads the account folders without the
    // index.
    if (!CheckActiveQuarantineIndex())
        return std::nullopt;
    auto index = korvane::quarantineindex::IndexReader::Open();
    if (!index)
        return std::nullopt;
    const auto state = index->State();
    // An index that is not ready, or that was built for another quarantine root, is not used.
    if (!state || !state->ready || state->root != root)
        return std::nullopt;
    return index;
}

// State shared by the accounts of one look: settings read once at its start, and the index and
// secret fetched lazily. The *Tried flags keep a failed fetch from being repeated for each
// account. `route` is a reference, so the pass must not outlive the route it was given.
struct DigestPass {
    const DigestRoute& route;
    config::DigestSettingValues settings;
    std::string publicAddress;
    std::optional<domain::digest::DigestSecret> secret;
    bool secretTried = false;
    std::int64_t now = 0;
    std::string quarantineRoot;
    std::uint32_t keepDays = 0;
    std::optional<korvane::quarantineindex::IndexReader> index;
    bool indexTried = false;

    // Asked for at the first digest due, not at every look.
    const korvane::quarantineindex::IndexReader* Index()
    {
        if (!indexTried) {
            indexTried = true;
            index = CheckedIndex(quarantineRoot);
        }
        return index ? &*index : nullptr;
    }

    const domain::digest::DigestSecret* Secret()
    {
        // With no public address no secret is loaded; otherwise LoadOrCreate is tried once per
        // pass and its failure is logged once.
        if (publicAddress.empty())
            return nullptr;
        if (!secretTried) {
            secretTried = true;
            secret = domain::digest::DigestSecret::LoadOrCreate();
            if (!secret)
                ServerLog("digests: the secret for their links can be neither read nor made (" +
                          domain::digest::DigestSecretPath().string() + "); digests go without links");
        }
        return secret ? &*secret : nullptr;
    }

    enum class Outcome { Sent, NothingToSend, Failed };

    Outcome Send(const std::string& account, const NoFollowFolder& folder, std::optional<std::int64_t> last)
    {
        // With no run recorded, `after` is the smallest int64, so every message up to `now`
        // counts. Both bounds are nanoseconds, like the files' change times.
        const std::int64_t after = last.value_or(std::numeric_limits<std::int64_t>::min());
        std::optional<DigestCandidates> candidates;
        // Null candidates let ReadAccountQuarantine look at every file; an index with no arrivals
        // gives an empty map, and then no files are looked at.
        if (const auto* checked = Index()) {
            candidates.emplace();
            for (const auto& arrival : checked->ArrivedBetween(account, after, now))
                (*candidates)[arrival.folder].push_back(arrival.file);
        }
        AccountQuarantine held = ReadAccountQuarantine(folder, after, now, settings.maxLines, candidates ? &*candidates : nullptr);
        if (held.entries.empty())
            return Outcome::NothingToSend;
        // The run is still recorded by the caller for NothingToSend, so these messages are not
        // offered again.
        if (held.addresses.empty()) {
            ServerLog("digest for " + account + ": no address to send it to");
            return Outcome::NothingToSend;
        }
        domain::digest::DigestMailParts parts;
        parts.account = account;
        parts.from = settings.sender.empty() ? DefaultDigestSender(route.hostName) : settings.sender;
        // Either every address folder of the account, or only the alphabetically first.
        parts.to = settings.allAddresses ? held.addresses : std::vector<std::string>{held.addresses.front()};
        parts.publicAddress = publicAddress;
        parts.secret = Secret();
        // The mail works in seconds: `now` is divided down, and linkDays becomes seconds, e.g. 7
        // days give 604800.
        parts.now = now / NanosPerSecond;
        parts.linkLifetime = static_cast<std::int64_t>(settings.linkDays) * 86400;
        parts.maxLines = settings.maxLines;
        parts.messageIdHost = route.hostName;
        parts.keepDays = keepDays;
        // `held.held` is the total and `entries` at most maxLines of them; the max keeps the count
        // from falling below the entries.
        const std::size_t count = std::max(held.held, held.entries.size());
        const std::string mail = domain::digest::ComposeDigestMail(parts, std::move(held.entries), count);
        std::string failure;
        if (!DeliverDigest(route, parts.from, parts.to, mail, failure)) {
            ServerLog("digest for " + account + " not sent: " + failure + "; tried again in 10 minutes");
            return Outcome::Failed;
        }
        // The log gives the lines the mail shows: e.g. 30 held with maxLines 20 logs "20 lines and
        // 10 more". A non-empty `failure` after a delivery that succeeded is appended as a note.
        const std::size_t lines = std::min<std::size_t>(count, settings.maxLines);
        ServerLog("digest for " + account + " sent: " + std::to_string(lines) + (lines == 1 ? " line" : " lines") +
                  (count > lines ? " and " + std::to_string(count - lines) + " more" : "") +
                  (failure.empty() ? "" : "; " + failure));
        return Outcome::Sent;
    }
};

} // namespace

// Reloads the settings on every call. A trailing colon is dropped from a domain entry before it is
// tried. The first postmaster address IsDigestSender accepts wins, then the host name's, and then
// localhost.
std::string DefaultDigestSender(const std::string& hostName)
{
    korvane::Settings settings;
    korvane::ReloadSettings(settings);
    for (std::string domain : settings.domains) {
        if (!domain.empty() && domain.back() == ':')
            domain.pop_back();
        if (config::IsDigestSender("postmaster@" + domain))
            return "postmaster@" + domain;
    }
    return config::IsDigestSender("postmaster@" + hostName) ? "postmaster@" + hostName : "postmaster@localhost";
}

int RunDueDigests(const DigestRoute& route, std::int64_t now, std::map<std::string, std::int64_t>& retryAfter,
                  const std::function<bool()>& stopping)
{
    const std::string quarantineRoot = config::ReadStoreFolders().quarantineRoot;
    // The pass takes the settings, public address and keep days as they are when this look starts;
    // changes apply from the next look.
    DigestPass pass{route, config::ReadDigestSettings(), config::ReadSiteSettings().publicAddress, std::nullopt, false, now,
                    quarantineRoot, config::ReadQuarantineDays(), std::nullopt, false};
    const NoFollowFolder root = NoFollowFolder::OpenBase(quarantineRoot);
    int due = 0, sent = 0;
    for (const std::string& account : DigestAccounts(root)) {
        if (stopping && stopping())
            break;
        // The account name goes into a registry key path and is opened as a folder name, so only
        // single names are handled.
        if (!korvane::IsSingleName(account))
            continue;
        // An account that failed is skipped until its retry time, without a look at its schedule.
        if (const auto wait = retryAfter.find(account); wait != retryAfter.end() && wait->second > now)
            continue;
        const std::optional<std::int64_t> last = LastRun(account);
        // The schedule works in seconds, so both times are divided down from nanoseconds.
        if (!DigestDue(last ? std::optional(*last / NanosPerSecond) : std::nullopt, now / NanosPerSecond,
                       pass.settings.hours, pass.settings.days))
            continue;
        ++due;
        // Any DigestChoice other than 1 counts as off.
        if (korvane::Accounts::DigestChoice(account) != 1) {
            // Off: the run counts all the same, so a digest turned on later starts from here.
            RecordRun(account, now);
            continue;
        }
        // `last` is passed unrounded in nanoseconds, so messages are taken from just after the
        // last recorded run.
        const DigestPass::Outcome outcome = pass.Send(account, root.Sub(account, false), last);
        if (outcome == DigestPass::Outcome::Failed) {
            // The failed account is not recorded, so its digest stays due. The look stops, and the
            // remaining accounts get their turn at the next look.
            retryAfter[account] = now + RetryPause;
            break;
        }
        retryAfter.erase(account);
        RecordRun(account, now);
        // NothingToSend records the run as well, so the next digest starts from now.
        sent += outcome == DigestPass::Outcome::Sent;
    }
    if (due > 0)
        ServerLog("digests due for " + std::to_string(due) + (due == 1 ? " account, " : " accounts, ") +
                  std::to_string(sent) + " sent");
    return sent;
}

// Clears stopping_ so that a stopped timer can be started again. Start must not be called while
// the thread still runs, since assigning over a joinable std::thread calls std::terminate.
void DigestTimer::Start()
{
    std::lock_guard lock(guard_);
    stopping_ = false;
    thread_ = std::thread([this] { Run(); });
}

// The flag is set under the lock before the notify, so the waiting Run cannot miss it. The join
// means no look is running once Stop returns; a second call finds the thread not joinable.
void DigestTimer::Stop()
{
    {
        std::lock_guard lock(guard_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

// `first` makes the stop callback answer false during the first look, so that look goes through
// every account even when Stop comes at once. Later looks end between accounts on a stop.
void DigestTimer::Run()
{
    std::map<std::string, std::int64_t> retryAfter;
    bool first = true;
    const auto stopping = [&] {
        std::lock_guard lock(guard_);
        return stopping_ && !first;
    };
    for (;;) {
        // Wall-clock time in nanoseconds, the unit RunDueDigests and the index work in.
        const std::int64_t now =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
        RunDueDigests(route_, now, retryAfter, stopping);
        std::unique_lock lock(guard_);
        // `first` is cleared under the same lock the callback takes.
        first = false;
        // With its predicate, wait_for returns true once stopping_ is set, at once if Stop came
        // during the look, and false after the interval, which starts the next look.
        if (wake_.wait_for(lock, interval_, [this] { return stopping_; }))
            return;
    }
}

} // namespace kvserver
