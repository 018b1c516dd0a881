#pragma once
// A program that a service runs as its own child (kvweb's nginx and page host, kvscan's rspamd and
// Redis) and keeps until it stops it. The child dies with its parent (parent-death signal), so a
// killed service leaves no server behind, and what the child started ends when the child does (its
// own process group).
#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform::process {

struct Account {
    uid_t uid = 0;
    gid_t gid = 0;
};

// The account and its group by name; nullopt when either is unknown.
std::optional<Account> LookUpAccount(const std::string& user, const std::string& group);
// The account with its own primary group; nullopt when it is unknown.
std::optional<Account> LookUpAccount(const std::string& user);

// Runs a program (an absolute path) with this process's environment and waits for it: its exit
// code, or -1 when it could not be run or did not exit normally.
int RunAndWait(const std::vector<std::string>& arguments);

struct ChildOptions {
    std::optional<Account> runAs; // drop to it before exec (root only)
    int standardError = -1;       // becomes the child's stderr (and stdout); else /dev/null
    std::vector<std::string> environment; // "NAME=value", added to this process's environment
};

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Fails (with the reason in `error`) when the program cannot be run.
    bool Start(const std::vector<std::string>& arguments, const ChildOptions& options, std::string& error);
    bool Running();
    void Signal(int signal) const;
    // Waits until the child has exited; false when it still runs after `timeout`.
    bool WaitForExit(std::chrono::milliseconds timeout);
    // Asks with `signal`, waits up to `grace`, then kills it.
    void Stop(int signal, std::chrono::milliseconds grace);
    pid_t Pid() const { return pid_; }
    // The exit code of a child that has exited normally; -1 otherwise.
    int ExitCode() const { return exitCode_; }

private:
    pid_t pid_ = -1;
    int exitCode_ = -1;
};

} // namespace platform::process
