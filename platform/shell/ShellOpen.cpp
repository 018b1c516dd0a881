/*
 * Finds a program by drive or Linux path, in a given folder or along PATH, splits a Windows-style
 * parameter line into its argv and starts it detached. OpenAddress does the same for xdg-open with
 * one address. Spawn double-forks so the program is reparented away from the caller. A chdir or
 * exec failure in the grandchild comes back through a close-on-exec pipe, so a call returns only
 * once the program has started or failed to. Errors are recorded with SetLastErrorCode or
 * SetLastErrorFromErrno as well as returned.
 */
#include "shell/ShellOpen.h"

#include "files/PathTranslation.h"
#include "errors/LastError.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform::shell {

namespace {

// A drive path becomes its Linux path; anything else is taken as it stands.
std::string ToLinux(std::string_view path)
{
    // Only text whose second character is ':' is tried as a drive path; when ToLinuxPath fails,
    // the text falls through unchanged.
    if (path.size() >= 2 && path[1] == ':') {
        std::string linux;
        if (files::ToLinuxPath(path, linux) == err::Success)
            return linux;
    }
    return std::string(path);
}

// A regular file is required, so a folder with its execute bit set is not taken as a program;
// access tests execute permission for the real user.
bool IsExecutableFile(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Starts `argv` in a grandchild so that init reaps it; the middle child is reaped here at once.
// The exec failure, if any, comes back through a close-on-exec pipe.
ErrorCode Spawn(const std::vector<std::string>& argv, const std::string& workingFolder, Show show)
{
    // Close-on-exec on both ends: a successful execv closes the grandchild's write end, so the
    // parent reads end of file and no errno.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return SetLastErrorFromErrno();
    // The pointers borrow from `argv` and are built before fork.
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    const pid_t child = ::fork();
    if (child < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return SetLastErrorFromErrno();
    }
    if (child == 0) {
        ::close(report[0]);
        ::setsid();
        // Only the grandchild goes on; the middle child exits at once, so the waitpid below
        // returns quickly and the system reaps the program.
        if (::fork() != 0)
            ::_exit(0);
        int failure = 0;
        // A chdir failure is reported just like an exec failure, and exec is skipped.
        if (!workingFolder.empty() && ::chdir(workingFolder.c_str()) != 0)
            failure = errno;
        if (failure == 0 && show == Show::Hidden) {
            const int null = ::open("/dev/null", O_RDWR);
            if (null >= 0) {
                ::dup2(null, 0);
                ::dup2(null, 1);
                ::dup2(null, 2);
                // A descriptor that landed on 0, 1 or 2 is now one of the standard streams and
                // must stay open.
                if (null > 2)
                    ::close(null);
            }
        }
        if (failure == 0) {
            ::execv(args[0], args.data());
            failure = errno;
        }
        (void)!::write(report[1], &failure, sizeof failure);
        ::_exit(127);
    }
    ::close(report[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int failure = 0;
    ssize_t got;
    // Either the grandchild's errno arrives, or 0 bytes once exec closed the pipe. A missing
    // program, for example, sends ENOENT, got is 4, and the error is mapped by ErrorFromErrno.
    while ((got = ::read(report[0], &failure, sizeof failure)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof failure) && failure != 0) {
        SetLastErrorCode(ErrorFromErrno(failure));
        return GetLastErrorCode();
    }
    return err::Success;
}

} // namespace

// Example: `a"b c"d` is one word `ab cd`, and `-o ""` gives `-o` and an empty word.
std::vector<std::string> SplitParameters(std::string_view parameters)
{
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    bool quoted = false;
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        const char c = parameters[i];
        // Inside quotes blanks are kept, and only `\"` is an escape; any other backslash stays as
        // it is.
        if (quoted) {
            if (c == '\\' && i + 1 < parameters.size() && parameters[i + 1] == '"') {
                word += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                word += c;
            }
        } else if (c == ' ' || c == '\t') {
            if (inWord)
                words.push_back(std::move(word));
            word.clear();
            inWord = false;
        } else {
            // Set by an opening quote too, so a pair of quotes with nothing inside still yields an
            // empty word.
            inWord = true;
            if (c == '"')
                quoted = true;
            else
                word += c;
        }
    }
    if (inWord)
        words.push_back(std::move(word));
    return words;
}

std::string FindProgram(std::string_view program, std::string_view programFolder)
{
    if (program.empty())
        return {};
    const std::string name = ToLinux(program);
    // A name holding '/' after translation is a path and is never searched for; a relative one
    // resolves against the current folder.
    if (name.find('/') != std::string::npos)
        return IsExecutableFile(name) ? name : std::string();
    if (!programFolder.empty()) {
        // Translated like the program, with '/' appended when missing.
        std::string candidate = ToLinux(programFolder);
        if (candidate.back() != '/')
            candidate += '/';
        candidate += name;
        if (IsExecutableFile(candidate))
            return candidate;
    }
    // The first executable regular file in PATH order wins; with PATH unset, a fixed list of three
    // folders is searched.
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        std::string folder(rest.substr(0, colon));
        // Taking the last entry leaves rest empty, which ends the loop.
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        if (folder.empty())
            continue; // an empty entry would mean the current folder, which nobody meant here
        const std::string candidate = folder + "/" + name;
        if (IsExecutableFile(candidate))
            return candidate;
    }
    return {};
}

ErrorCode OpenProgram(std::string_view program, std::string_view parameters, std::string_view workingFolder,
                      Show show, std::string_view programFolder)
{
    const std::string found = FindProgram(program, programFolder);
    if (found.empty()) {
        SetLastErrorCode(err::FileNotFound);
        return err::FileNotFound;
    }
    std::vector<std::string> argv{found};
    for (std::string& word : SplitParameters(parameters))
        argv.push_back(std::move(word));
    // The working folder is translated only when given; empty keeps the caller's own.
    return Spawn(argv, workingFolder.empty() ? std::string() : ToLinux(workingFolder), show);
}

ErrorCode OpenAddress(std::string_view address)
{
    // A leading dash would reach xdg-open as an option rather than an address.
    if (address.empty() || address.front() == '-') {
        SetLastErrorCode(err::InvalidParameter);
        return err::InvalidParameter;
    }
    // The effective user is tested, so a process running as root through setuid is refused too.
    if (::geteuid() == 0) {
        SetLastErrorCode(err::AccessDenied);
        return err::AccessDenied;
    }
    const std::string opener = FindProgram("xdg-open", {});
    if (opener.empty()) {
        SetLastErrorCode(err::FileNotFound);
        return err::FileNotFound;
    }
    // The address is passed as a single argv word, not through a shell; xdg-open's streams go to
    // /dev/null.
    return Spawn({opener, std::string(address)}, {}, Show::Hidden);
}

} // namespace platform::shell
