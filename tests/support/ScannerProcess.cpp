/*
 * Runs kvscan as a test scanner under its own prefix. The constructor writes registry settings
 * and, as root, installs a scanner account. Start spawns kvscan --foreground and polls until the
 * scanner answers; Stop terminates it, and the destructor stops it before uninstalling. Compiled
 * pattern files are shared between runs through a per-user cache folder: Start seeds the database
 * folder from it before spawning, and a successful Start and each Stop copy new files back.
 */
#include "support/ScannerProcess.h"

#include "domain/scanner/ScannerClient.h"
#include "registry/Registry.h"
#include "support/RunProgram.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace testsupport {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

fs::path PatternCache()
{
    const char* tmp = std::getenv("TMPDIR");
    // The cache is per effective user; an unset or empty TMPDIR falls back to /tmp.
    return fs::path(tmp && *tmp ? tmp : "/tmp") / ("korvane-test-hyperscan-" + std::to_string(::geteuid()));
}

bool IsCompiledPattern(const fs::path& file)
{
    const std::string extension = file.extension().string();
    return extension == ".hs" || extension == ".hsmp" || extension == ".hsmc";
}

// A copy that appears whole: written beside the target, then renamed.
void CopyWhole(const fs::path& from, const fs::path& to)
{
    // The temporary name carries the process id, so two test processes copying the same file use
    // different partial files; on any failure the partial file is removed and the target is left
    // as it was.
    const fs::path partial = to.string() + ".part" + std::to_string(::getpid());
    std::error_code failure;
    fs::copy_file(from, partial, fs::copy_options::overwrite_existing, failure);
    if (!failure)
        fs::rename(partial, to, failure);
    if (failure)
        fs::remove(partial, failure);
}

std::string ReadText(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    // A missing file reads as empty text.
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

} // namespace

ScannerProcess::ScannerProcess(const fs::path& prefix) : prefix_(prefix)
{
    using namespace platform::registry;
    Key scanner, config;
    Key::Create(RootKey::LocalMachine, "Software\\Korvane\\Scanner", Access::ReadWrite, scanner);
    scanner.SetDword("Hyperscan", 0);
    scanner.SetDword("ScanWorkers", 1);
    Key::Create(RootKey::LocalMachine, "System\\CurrentControlSet\\Services\\Korvane Enterprise", Access::ReadWrite, config);
    config.SetDword("ScannerUseDns", 0);
    // As root only: the account name carries the process id so concurrent runs get different
    // accounts, and installed_ decides whether the destructor uninstalls.
    if (::geteuid() == 0) {
        account_ = "kvst" + std::to_string(::getpid());
        scanner.SetString("ScanAccount", account_);
        const ProgramResult install = RunProgram(KVSCAN_PATH, {"install"});
        installed_ = install.exitCode == 0;
        if (!installed_)
            std::fprintf(stderr, "kvscan install failed: %s\n", install.err.c_str());
    }
    RunProgram(KVSCAN_PATH, {"--render"});
}

ScannerProcess::~ScannerProcess()
{
    Stop();
    // Stop comes first so kvscan has ended before its account is removed; KORVANE_PREFIX stays set
    // in the test process afterwards.
    if (installed_) {
        ::setenv("KORVANE_PREFIX", prefix_.c_str(), 1);
        RunProgram(KVSCAN_PATH, {"uninstall"});
    }
}

fs::path ScannerProcess::Folder() const { return prefix_ / "scan"; }

korvane::scanner::ScannerSockets ScannerProcess::Sockets() const
{
    return korvane::scanner::ScannerSockets::InFolder(Folder());
}

std::string ScannerProcess::EventLog() const { return ReadText(prefix_ / "log" / "kvscan.log"); }

void ScannerProcess::SeedCompiledPatterns() const
{
    std::error_code failure;
    const fs::path db = Folder() / "db";
    // As root, each copy is given to the scanner account; a copy that cannot be chowned is removed
    // rather than left in place.
    const passwd* account = account_.empty() ? nullptr : ::getpwnam(account_.c_str());
    // With the error_code overload a missing cache yields no entries instead of throwing.
    for (const fs::directory_entry& entry : fs::directory_iterator(PatternCache(), failure)) {
        const fs::path target = db / entry.path().filename();
        // Files already present in the database folder are kept; only compiled-pattern extensions
        // are copied.
        if (!IsCompiledPattern(entry.path()) || fs::exists(target, failure))
            continue;
        CopyWhole(entry.path(), target);
        if (account && ::chown(target.c_str(), account->pw_uid, account->pw_gid) != 0)
            fs::remove(target, failure);
    }
}

void ScannerProcess::KeepCompiledPatterns() const
{
    std::error_code failure;
    const fs::path cache = PatternCache();
    // mkdir with 0700 closes a new folder to other users; an existing path is checked with lstat,
    // so a symlink or another user's folder is refused.
    if (::mkdir(cache.c_str(), 0700) != 0 && errno != EEXIST)
        return;
    struct stat status{};
    // Only a folder of this user's own is trusted with what rspamd loads.
    if (::lstat(cache.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid())
        return;
    // Only files the cache lacks are copied, so a cached file is never overwritten.
    for (const fs::directory_entry& entry : fs::directory_iterator(Folder() / "db", failure))
        if (IsCompiledPattern(entry.path()) && !fs::exists(cache / entry.path().filename(), failure))
            CopyWhole(entry.path(), cache / entry.path().filename());
}

std::string ScannerProcess::Start(std::chrono::seconds limit)
{
    // As root, a failed install makes every Start fail at once.
    if (::geteuid() == 0 && !installed_)
        return "kvscan install failed";
    SeedCompiledPatterns();
    // Its own prefix, whichever one the test case has made current meanwhile.
    const std::string variable = "KORVANE_PREFIX=" + prefix_.string();
    std::vector<char*> environment;
    // The child gets this process's environment minus any KORVANE_PREFIX entry, plus this object's
    // own; environ and variable outlive posix_spawn.
    for (char** entry = environ; *entry; ++entry)
        if (std::string_view(*entry).rfind("KORVANE_PREFIX=", 0) != 0)
            environment.push_back(*entry);
    environment.push_back(const_cast<char*>(variable.c_str()));
    environment.push_back(nullptr);
    char* argv[] = {const_cast<char*>(KVSCAN_PATH), const_cast<char*>("--foreground"), nullptr};
    if (::posix_spawn(&kvscan_, KVSCAN_PATH, nullptr, nullptr, argv, environment.data()) != 0)
        return "kvscan cannot be started";
    const korvane::scanner::ScannerClient client(Sockets());
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Each pass reaps an early exit and reports it with the log, or treats the first answered
    // statistics request as started; with the 2 s call and 100 ms sleep, the total wait can
    // overrun limit by about 2.1 s.
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(kvscan_, &status, WNOHANG) == kvscan_) {
            kvscan_ = -1;
            return "kvscan ended at its start:\n" + EventLog();
        }
        if (client.Statistics(2s).transport == korvane::scanner::Transport::Answered) {
            // Patterns compiled in this run are cached as soon as rspamd answers.
            KeepCompiledPatterns();
            return {};
        }
        std::this_thread::sleep_for(100ms);
    }
    return "rspamd did not answer within " + std::to_string(limit.count()) + " s:\n" + EventLog();
}

bool ScannerProcess::Stop()
{
    // kvscan_ is -1 when never started, already stopped, or ended during Start.
    if (kvscan_ <= 0)
        return true;
    KeepCompiledPatterns();
    ::kill(kvscan_, SIGTERM);
    int status = 0;
    bool ended = false;
    // 600 polls of 100 ms give SIGTERM about 60 s; after that kvscan is killed and reaped, and
    // false reports that SIGTERM was not enough.
    for (int i = 0; i < 600 && !ended; ++i) {
        ended = ::waitpid(kvscan_, &status, WNOHANG) == kvscan_;
        if (!ended)
            std::this_thread::sleep_for(100ms);
    }
    if (!ended) {
        ::kill(kvscan_, SIGKILL);
        ::waitpid(kvscan_, &status, 0);
    }
    kvscan_ = -1;
    return ended;
}

std::vector<pid_t> ScannerProcess::Children() const
{
    std::vector<pid_t> children;
    if (kvscan_ <= 0)
        return children;
    // Each thread's children: whichever thread started a program.
    const std::filesystem::path tasks = "/proc/" + std::to_string(kvscan_) + "/task";
    std::error_code failure;
    for (const auto& task : std::filesystem::directory_iterator(tasks, failure)) {
        std::ifstream list(task.path() / "children");
        // Each children file lists process ids separated by spaces; reading stops at its end.
        for (pid_t child = 0; list >> child;)
            children.push_back(child);
    }
    return children;
}

} // namespace testsupport
