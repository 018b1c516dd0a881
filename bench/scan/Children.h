#pragma once
// The peers' programs, run as this bench's own children: servers that live as long as their
// object, and commands run to their end. Run as root, every child drops to `nobody` through
// runuser, so no peer works with more rights than a scanner would have.
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace scanbench {

// The words that run `command` as the unprivileged account when we are root, else as it is.
std::vector<std::string> AsPeer(std::vector<std::string> command);
// Gives the tree to the unprivileged account when we are root, so the peers can write in it.
void HandToPeers(const std::filesystem::path& tree);

class ServerChild {
public:
    // Starts `command` (see AsPeer) at a lower priority; its output goes to `log`.
    ServerChild(const std::vector<std::string>& command, const std::filesystem::path& log);
    ~ServerChild();
    ServerChild(const ServerChild&) = delete;
    ServerChild& operator=(const ServerChild&) = delete;

    bool Running();

private:
    pid_t pid_ = -1;
};

// Runs a command to its end at a lower priority and returns its output; throws with its error
// output when it exits with more than `highestSuccess` (bogofilter's verdicts are exit codes).
std::string RunCommand(const std::vector<std::string>& command, int highestSuccess = 0);

// Waits up to `seconds` for a Unix socket at `path` to accept a connection.
bool WaitForSocket(const std::filesystem::path& path, int seconds, ServerChild& server);

} // namespace scanbench
