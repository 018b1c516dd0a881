/*
 * Splits a service's image path into words, maps the program to a Linux path and starts it through
 * a double fork. The middle child opens a new session, forks the service, sends the grandchild's
 * pid back over one pipe and exits, so the caller reaps it at once. The grandchild sends its
 * standard streams to /dev/null, marks every inherited descriptor close-on-exec and execs. An exec
 * failure comes back as an errno over a second pipe, and argv and the environment are built before
 * any fork.
 */
#include "services/ServiceSpawn.h"

#include "files/PathTranslation.h"
#include "prefix/Prefix.h"
#include "prefix/PrefixModes.h"
#include "process/Pipe.h"
#include "services/ServiceManager.h"
#include "errors/LastError.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform::services {

namespace {

// Loops until `size` bytes have arrived, retrying on EINTR; false on a read error or on end of
// file before the last byte, which is how the caller tells a pipe closed by exec from a report.
bool ReadAll(int fd, void* data, std::size_t size)
{
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t got = ::read(fd, bytes, size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        bytes += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

// One write with its result discarded (the `!` and the cast silence the unused-result warning);
// both callers `_exit` right after, so there is nobody to tell of a failure.
void WriteAll(int fd, const void* data, std::size_t size) { (void)!::write(fd, data, size); }

std::string LinuxProgram(const std::string& program)
{
    // When the drive path cannot be translated, the text is used as a Linux path as it stands.
    return files::TranslatedDrivePath(program).value_or(program);
}

// The service's environment: the caller's, with its prefix and the service's own name set. Made
// before fork, since a forked child of a threaded process may only call async-signal-safe functions.
std::vector<std::string> ServiceEnvironment(const std::string& prefixFolder, const std::string& serviceName)
{
    std::vector<std::string> environment;
    const std::string prefixEntry = "KORVANE_PREFIX=";
    const std::string nameEntry = std::string(ServiceNameVariable) + "=";
    // Earlier entries for the prefix and the name are dropped, so each appears once, with the
    // values given here.
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        if (!text.starts_with(prefixEntry) && !text.starts_with(nameEntry))
            environment.emplace_back(text);
    }
    environment.push_back(prefixEntry + prefixFolder);
    environment.push_back(nameEntry + serviceName);
    return environment;
}

// The pointers borrow from `words`, which must outlive the returned vector; the trailing nullptr
// ends the array as execve expects.
std::vector<char*> Pointers(const std::vector<std::string>& words)
{
    std::vector<char*> pointers;
    for (const std::string& word : words)
        pointers.push_back(const_cast<char*>(word.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

// Runs in the grandchild: becomes the service's process or reports why it could not.
[[noreturn]] void BecomeService(const std::string& program, char* const* argv, char* const* envp, int execReport)
{
    // When /dev/null cannot be opened, the standard streams are left as they were.
    const int devNull = ::open("/dev/null", O_RDWR);
    if (devNull >= 0) {
        ::dup2(devNull, STDIN_FILENO);
        ::dup2(devNull, STDOUT_FILENO);
        ::dup2(devNull, STDERR_FILENO);
    }
    if (::chdir("/") != 0) {
    }
    ::umask(prefix::ServiceUmask);
    // Nothing of the caller's (sockets, pipes, files) may live on in the service: every other
    // descriptor closes at exec; the report pipe stays usable until then.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execve(program.c_str(), argv, envp);
    // Reached only when execve failed: errno goes to the waiting parent as the reason, and `_exit`
    // skips the caller's atexit handlers.
    const int failure = errno;
    WriteAll(execReport, &failure, sizeof failure);
    ::_exit(127);
}

} // namespace

// Blanks separate words, but tabs do not. Example: `"C:\a b\s.exe" -x  y` gives `C:\a b\s.exe`,
// `-x`, `y`. An unclosed quote takes the rest of the text as the program. Empty or all-blank text
// gives no words.
std::vector<std::string> SplitImagePath(const std::string& imagePath)
{
    std::vector<std::string> words;
    std::size_t at = 0;
    if (!imagePath.empty() && imagePath[0] == '"') {
        const std::size_t close = imagePath.find('"', 1);
        words.push_back(imagePath.substr(1, close == std::string::npos ? std::string::npos : close - 1));
        at = close == std::string::npos ? imagePath.size() : close + 1;
    }
    while (at < imagePath.size()) {
        const std::size_t start = imagePath.find_first_not_of(' ', at);
        if (start == std::string::npos)
            break;
        const std::size_t end = imagePath.find(' ', start);
        words.push_back(imagePath.substr(start, end - start));
        at = end == std::string::npos ? imagePath.size() : end;
    }
    return words;
}

ErrorCode SpawnDetached(const std::string& imagePath, const std::string& serviceName, pid_t& pid)
{
    // Both checks run before forking, so a missing or non-executable program gives
    // err::FileNotFound without starting a process.
    std::vector<std::string> words = SplitImagePath(imagePath);
    if (words.empty())
        return err::FileNotFound;
    const std::string program = LinuxProgram(words[0]);
    if (::access(program.c_str(), X_OK) != 0)
        return err::FileNotFound;
    // The service sees the caller's prefix and its own name.
    const std::vector<std::string> environment = ServiceEnvironment(prefix::PrefixFolder().string(), serviceName);
    const std::vector<char*> argv = Pointers(words);
    const std::vector<char*> envp = Pointers(environment);

    // Both pipes exist before the fork so that the parent and both children share them: one
    // carries the grandchild's pid, the other an exec errno.
    process::Pipe pidReport, execReport;
    if (!pidReport.Valid() || !execReport.Valid())
        return err::NoSystemResources;
    const pid_t child = ::fork();
    if (child < 0)
        return ErrorFromErrno(errno);
    // The middle child exits right after the second fork, so the service is reparented and reaped
    // by the system, never left as the caller's zombie.
    if (child == 0) {
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild == 0)
            BecomeService(program, argv.data(), envp.data(), execReport.Write());
        // When the second fork failed, grandchild is -1, and the parent sees spawned <= 0.
        WriteAll(pidReport.Write(), &grandchild, sizeof grandchild);
        ::_exit(grandchild < 0 ? 1 : 0);
    }
    // The parent drops its write ends first; otherwise the reads below would never see end of
    // file.
    pidReport.CloseWrite();
    execReport.CloseWrite();
    pid_t spawned = -1;
    const bool gotPid = ReadAll(pidReport.Read(), &spawned, sizeof spawned);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!gotPid || spawned <= 0)
        return err::NoSystemResources;
    // The report pipe closes when exec succeeds; an errno arrives when it failed.
    int failure = 0;
    // The grandchild holds the last write end, since the middle child has exited and close_range
    // marked it close-on-exec, so a successful exec gives end of file here and ReadAll returns
    // false.
    if (ReadAll(execReport.Read(), &failure, sizeof failure))
        return ErrorFromErrno(failure) == err::FileNotFound ? err::FileNotFound : ErrorFromErrno(failure);
    pid = spawned;
    return err::Success;
}

} // namespace platform::services
