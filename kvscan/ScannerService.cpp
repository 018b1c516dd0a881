/*
 * Supervises the scanner for as long as Run lasts. Run calls Prepare to make the folders and
 * render the configuration, publishes a Starting status, starts Redis and then rspamd, and loops
 * in KeepRunning until Stop sets stopRequested_ under guard_ and wakes the wait. Each turn of the
 * loop re-renders the settings every 2 s, restarts whichever child has ended at most once a
 * second, and asks rspamd for its statistics, which are published through Publish. Publish skips
 * an unchanged status for up to 60 s. On the way out rspamd is stopped before Redis, and a Stopped
 * status is published.
 */
#include "ScannerService.h"
#include "ScanLog.h"

#include "domain/config/ScannerSettings.h"
#include "domain/scanner/ScannerClient.h"
#include "process/EventLog.h"

#include <cerrno>
#include <csignal>
#include <grp.h>
#include <sys/wait.h>
#include <ctime>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace kvscan {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using korvane::scanner::ScannerState;
using korvane::scanner::ScannerStatus;

namespace {

// This is how long each turn of the loop waits for a stop. The other intervals are checked only at
// these wake-ups, so each can fire up to about 500 ms late.
constexpr auto PollInterval = 500ms;
constexpr auto SettingsInterval = 2s;
// Once rspamd has answered since its last start, it is asked every 10 s. Until then it is asked
// every second, so that Running shows up quickly.
constexpr auto LookInterval = 10s;
constexpr auto LookWhileStarting = 1s;
// The time of the last look is written at least this often even when nothing else changed, so
// that the pages can tell a status that nobody keeps any more.
constexpr auto QuietPublishInterval = 60s;
// A child that ends right after it starts is tried again at most once a second, not on every turn
// of the loop.
constexpr auto RestartPause = 1s;

// A folder with this owner and mode, made when missing; never a link.
bool EnsureFolder(const fs::path& folder, uid_t owner, gid_t group, mode_t mode, std::string& error)
{
    // EEXIST is tolerated so that an existing folder passes. What already stands there is then
    // checked with lstat below.
    if (::mkdir(folder.c_str(), mode) != 0 && errno != EEXIST) {
        error = "cannot make " + folder.string();
        return false;
    }
    struct stat status{};
    // lstat does not follow links, so a symlink standing in the folder's place is refused as "not
    // a folder" and is never followed.
    if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        error = folder.string() + " is not a folder";
        return false;
    }
    // The owner is set only as root, since a normal user cannot give files away. The mode is
    // always applied again, because mkdir's mode is reduced by the umask and an existing folder
    // keeps whatever mode it had.
    if ((::geteuid() == 0 && ::lchown(folder.c_str(), owner, group) != 0) || ::chmod(folder.c_str(), mode) != 0) {
        error = "cannot give " + folder.string() + " its owner and mode";
        return false;
    }
    return true;
}

// Seconds since the epoch, the unit of ScannerStatus::updated.
std::int64_t Now() { return static_cast<std::int64_t>(std::time(nullptr)); }

// Whether the account can read a folder, every folder above it included: a prefix below a folder
// closed to others (root's home, say) is out of its reach, ACL on the prefix or not.
bool AccountReaches(const platform::process::Account& account, const fs::path& folder)
{
    // The check runs in a forked child that drops to the account's group and uid, so access()
    // answers for that account and the parent's credentials never change. setgroups and setgid
    // come before setuid, because after setuid they are no longer permitted. Exit 2 means the drop
    // failed and 1 means access refused. Only 0 counts as reachable, so a failed fork or a failed
    // drop reads as unreachable.
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        const gid_t groups[] = {account.gid};
        if (::setgroups(1, groups) != 0 || ::setgid(account.gid) != 0 || ::setuid(account.uid) != 0)
            ::_exit(2);
        ::_exit(::access(folder.c_str(), R_OK | X_OK) == 0 ? 0 : 1);
    }
    int status = 0;
    // waitpid is retried while a signal interrupts it, so the child's real exit status is the one
    // read.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Polls every 20 ms until the path exists as a socket. It gives up when the deadline passes or the
// owning process ends; a 10 s limit allows about 500 checks.
bool WaitForSocket(const fs::path& socket, platform::process::ChildProcess& owner, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline && owner.Running()) {
        struct stat status{};
        if (::lstat(socket.c_str(), &status) == 0 && S_ISSOCK(status.st_mode))
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

} // namespace

ScannerService::ScannerService(ScannerPaths paths) : paths_(std::move(paths)) {}

// The DNS and timeout values are read anew on each call. Hyperscan and the worker count come from
// settings_, which only Prepare fills, so ApplySettingsChange picks up a change to the first two
// but not the last two.
RenderInputs ScannerService::Inputs() const
{
    const korvane::config::ScannerSettingValues scanner = korvane::config::ReadScannerSettings();
    return {paths_, scanner.useDns, scanner.timeoutSeconds, settings_.hyperscan, settings_.scanWorkers};
}

bool ScannerService::Prepare(std::string& error)
{
    settings_ = ReadScannerServiceSettings();
    // As root, the children run under the named account, which must exist and must not be uid 0.
    // Otherwise account_ stays empty and the children run as the current user.
    const bool asRoot = ::geteuid() == 0;
    if (asRoot) {
        account_ = platform::process::LookUpAccount(settings_.account);
        if (!account_) {
            error = "the scanner account " + settings_.account + " does not exist (run kvscan install)";
            return false;
        }
        if (account_->uid == 0) {
            error = "the scanner account must not be root";
            return false;
        }
    }
    if (std::string why = UnrenderablePath(paths_.folder); !why.empty()) {
        error = why;
        return false;
    }
    // Without an account, the service's own uid and gid own the private folders and files.
    const uid_t scanner = account_ ? account_->uid : ::geteuid();
    const gid_t group = account_ ? account_->gid : ::getegid();
    // scan/ and its configuration are root's: the scanner account reads them and can replace
    // nothing that root writes. Its own folders lie inside, where it cannot rename them.
    const mode_t shared = asRoot ? 0750 : 0700;
    // These two folders are owned by uid 0 with the account's group. As root, 0750 lets the
    // account read and enter them but not write. Owner 0 takes effect only as root, since
    // EnsureFolder skips lchown otherwise.
    if (!EnsureFolder(paths_.folder, 0, group, shared, error) || !EnsureFolder(paths_.etcFolder, 0, group, shared, error))
        return false;
    // The folders the children write to (database, sockets, log, Redis data) belong to the scanner
    // account alone, mode 0700.
    for (const fs::path& own : {paths_.dbFolder, paths_.runFolder, paths_.logFolder, paths_.redisFolder})
        if (!EnsureFolder(own, scanner, group, 0700, error))
            return false;
    // An empty result is only logged, and rendering goes on without shipped files.
    shipped_ = ReadShippedFiles(paths_.staticFolder);
    if (shipped_.empty())
        ScanLog("no shipped rspamd settings in " + paths_.staticFolder.string() + ": the stock ones alone apply");
    rendered_ = RenderConfiguration(Inputs(), shipped_);
    // A failure shows only through error. The returned flag, which ApplySettingsChange uses to
    // decide on a SIGHUP, is not needed at the start.
    WriteConfiguration(paths_.etcFolder, rendered_, group, error);
    if (!error.empty())
        return false;
    // The check comes after the files are written and tests the whole chain of folders above etc.
    // A prefix under a folder closed to the account therefore fails here, with a reason, instead
    // of when rspamd starts.
    if (account_ && !AccountReaches(*account_, paths_.etcFolder)) {
        error = "the scanner account " + settings_.account + " cannot reach " + paths_.etcFolder.string() +
                ": a folder above the prefix is closed to it (kvscan install lets it through the prefix only)";
        return false;
    }
    return true;
}

bool ScannerService::StartRedis()
{
    // A socket left by an earlier Redis must not pass for the new one's.
    std::error_code ignored;
    fs::remove(paths_.Sockets().redis, ignored);
    std::string error;
    // The children run as account_ (empty when not root), and their output goes to the event log
    // descriptor.
    const platform::process::ChildOptions options{account_, platform::process::EventLogDescriptor(), {}};
    if (!redis_.Start({settings_.redisProgram, paths_.RedisConfig().string()}, options, error)) {
        ScanLog("Redis cannot start: " + error);
        return false;
    }
    ScanLog("Redis started, pid " + std::to_string(redis_.Pid()));
    // A socket that never appears is only logged: Redis still counts as started, and Run goes on
    // to start rspamd.
    if (!WaitForSocket(paths_.Sockets().redis, redis_, 10s))
        ScanLog("Redis does not listen on " + paths_.Sockets().redis.string());
    return true;
}

bool ScannerService::StartRspamd()
{
    // With -f, rspamd stays in the foreground, so rspamd_ tracks the process itself. It reads the
    // stock rspamd.conf, and the --var values point its local configuration, database, run and log
    // folders into the prefix.
    const std::vector<std::string> arguments = {
        settings_.rspamdProgram, "-f", "-c", "/etc/rspamd/rspamd.conf",
        "--var=LOCAL_CONFDIR=" + paths_.etcFolder.string(), "--var=DBDIR=" + paths_.dbFolder.string(),
        "--var=RUNDIR=" + paths_.runFolder.string(), "--var=LOGDIR=" + paths_.logFolder.string()};
    std::string error;
    const platform::process::ChildOptions options{account_, platform::process::EventLogDescriptor(), {}};
    if (!rspamd_.Start(arguments, options, error)) {
        ScanLog("rspamd cannot start: " + error);
        return false;
    }
    // The flag is reset so that LookAtScanner reports Starting rather than NotAnswering, and looks
    // every second, until this rspamd answers.
    answeredSinceStart_ = false;
    ScanLog("rspamd started, pid " + std::to_string(rspamd_.Pid()));
    return true;
}

void ScannerService::ApplySettingsChange()
{
    ConfigurationFiles fresh = RenderConfiguration(Inputs(), shipped_);
    // An unchanged rendering costs no disk write and no reload.
    if (fresh == rendered_)
        return;
    std::string error;
    const bool changed = WriteConfiguration(paths_.etcFolder, fresh, account_ ? account_->gid : ::getegid(), error);
    // rendered_ is left as it was, so the next turn, 2 s later, renders again and retries the
    // write.
    if (!error.empty()) {
        ScanLog("settings changed, but " + error + ": the last configuration stays in force");
        return;
    }
    rendered_ = std::move(fresh);
    // A SIGHUP is sent only when a file really changed and rspamd is alive. A dead rspamd reads
    // the new files when it is restarted. Redis gets no signal; its configuration is read when it
    // next starts.
    if (changed && rspamd_.Running()) {
        ScanLog("settings changed: rspamd reads its configuration again");
        rspamd_.Signal(SIGHUP);
    }
}

// The status is compared with the last published one with the time ignored. Identical content less
// than 60 s after the last write is skipped. Example: last written at 1000, the same status at
// 1059 is skipped (59 < 60), and at 1060 it is written with updated 1060.
void ScannerService::Publish(ScannerStatus status)
{
    status.updated = Now();
    if (published_) {
        ScannerStatus previous = *published_;
        previous.updated = status.updated;
        const bool quiet = status.updated - published_->updated <
                           std::chrono::duration_cast<std::chrono::seconds>(QuietPublishInterval).count();
        if (previous == status && quiet)
            return;
    }
    if (!korvane::scanner::WriteScannerStatus(status))
        ScanLog("cannot write the scanner's status to the registry");
    // published_ is set even when the write failed. A failed write is therefore attempted again
    // only when the status changes or 60 s pass.
    published_ = status;
}

void ScannerService::LookAtScanner()
{
    const korvane::scanner::ScannerStatistics statistics =
        korvane::scanner::ScannerClient(paths_.Sockets()).Statistics(2s);
    // The status starts from the last published one. When rspamd does not answer, the known
    // version and counters are kept and only the state changes.
    ScannerStatus status = published_.value_or(ScannerStatus{});
    if (statistics.transport == korvane::scanner::Transport::Answered) {
        // "answers" is logged once per rspamd start, not on every look.
        if (!answeredSinceStart_)
            ScanLog("rspamd " + statistics.version + " answers");
        answeredSinceStart_ = true;
        status.state = ScannerState::Running;
        status.version = statistics.version;
        status.learnedSpam = statistics.learnedSpam;
        status.learnedGood = statistics.learnedGood;
        status.scanned = statistics.scanned;
    } else {
        // No answer before the first one after a start means rspamd is still starting; no answer
        // after it has answered means NotAnswering.
        status.state = answeredSinceStart_ ? ScannerState::NotAnswering : ScannerState::Starting;
    }
    Publish(status);
}

bool ScannerService::WaitForStop(std::chrono::milliseconds interval)
{
    std::unique_lock lock(guard_);
    // Returns true when a stop was asked for and false when the interval runs out. The predicate
    // is checked before waiting, so a Stop that came earlier is not missed, and spurious wake-ups
    // are ignored.
    return wake_.wait_for(lock, interval, [&] { return stopRequested_; });
}

void ScannerService::KeepRunning()
{
    using Clock = std::chrono::steady_clock;
    // The restart and the first look are due at once. The settings are first checked after 2 s,
    // since Prepare has just rendered them.
    auto nextRestart = Clock::now(), nextSettings = Clock::now() + SettingsInterval, nextLook = Clock::now();
    while (!WaitForStop(PollInterval)) {
        const auto now = Clock::now();
        if (now >= nextSettings) {
            ApplySettingsChange();
            nextSettings = now + SettingsInterval;
        }
        // A failed start is only logged by StartRedis or StartRspamd. It is tried again once
        // RestartPause has passed.
        if (now >= nextRestart && (!redis_.Running() || !rspamd_.Running())) {
            // rspamd keeps its statistics in Redis: Redis comes first.
            if (!redis_.Running()) {
                ScanLog("Redis ended: starting it again");
                StartRedis();
            }
            if (!rspamd_.Running()) {
                ScanLog("rspamd ended: starting it again");
                StartRspamd();
            }
            nextRestart = now + RestartPause;
        }
        if (now >= nextLook) {
            LookAtScanner();
            // The next look is scheduled from this turn's time, using the interval for the state
            // that LookAtScanner just found.
            nextLook = now + (answeredSinceStart_ ? LookInterval : LookWhileStarting);
        }
    }
}

int ScannerService::Run()
{
    std::string error;
    if (!Prepare(error)) {
        ScanLog(error);
        return 1;
    }
    // The Starting status keeps the fields stored before (version and counters), so the pages go
    // on showing them.
    ScannerStatus starting = published_.value_or(korvane::scanner::ReadScannerStatus());
    starting.state = ScannerState::Starting;
    Publish(starting);
    // When Redis fails, rspamd is not tried. When rspamd fails, the Redis just started is stopped
    // again. Either way Stopped is published and 1 returned.
    if (!StartRedis() || !StartRspamd()) {
        redis_.Stop(SIGTERM, std::chrono::seconds(settings_.stopSeconds));
        starting.state = ScannerState::Stopped;
        Publish(starting);
        return 1;
    }
    KeepRunning();
    ScanLog("stopping rspamd");
    // rspamd gets a fixed 10 s. Redis gets the configured StopTimeout, since it writes its data
    // before it ends.
    rspamd_.Stop(SIGTERM, 10s);
    // Redis writes its data out before it ends.
    ScanLog("stopping Redis");
    redis_.Stop(SIGTERM, std::chrono::seconds(settings_.stopSeconds));
    ScannerStatus stopped = published_.value_or(ScannerStatus{});
    stopped.state = ScannerState::Stopped;
    Publish(stopped);
    ScanLog("stopped");
    return 0;
}

// The flag is set under guard_, so the wake-up cannot fall between WaitForStop's check and its
// wait. KeepRunning returns at its next check, and Run then stops both children.
void ScannerService::Stop()
{
    std::lock_guard lock(guard_);
    stopRequested_ = true;
    wake_.notify_all();
}

} // namespace kvscan
