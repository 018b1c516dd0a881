/*
 * Runs a private OpenLDAP server. The constructor writes slapd.conf and an LDIF file into the
 * folder and loads the database with slapadd. It then starts slapd on a free loopback port and
 * waits until slapd has written its pid file and accepts connections. Run forks and execs a
 * program with stdout and stderr on /dev/null and can wait for it; the destructor terminates slapd
 * and reaps it.
 */
#include "support/SlapdServer.h"

#include "support/Eventually.h"
#include "support/FreePort.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <vector>
#include <unistd.h>

namespace testsupport {

namespace {

const char* AccessRule(AnonymousSearch anonymous)
{
    switch (anonymous) {
    case AnonymousSearch::Allowed: return "access to * by * read";
    case AnonymousSearch::Refused: return "access to * by users read by anonymous disclose";
    case AnonymousSearch::NothingSeen: return "access to * by users read by anonymous none";
    }
    // Reached only with a value outside the enumeration.
    return "";
}

pid_t Run(const std::vector<std::string>& words, bool waitForIt)
{
    std::vector<char*> argv;
    for (const std::string& word : words)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    // Only stdout and stderr go to /dev/null; stdin is inherited, and 127 marks a failed exec.
    if (child == 0) {
        const int devNull = ::open("/dev/null", O_RDWR);
        ::dup2(devNull, STDOUT_FILENO);
        ::dup2(devNull, STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    if (waitForIt) {
        int status = 0;
        ::waitpid(child, &status, 0);
        // Only checked when waiting; a nonzero exit or death by signal throws with the program's
        // path.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            throw std::runtime_error(words[0] + " failed");
    }
    return child;
}

} // namespace

SlapdServer::SlapdServer(const std::filesystem::path& folder, const std::string& ldif, AnonymousSearch anonymous)
{
    std::filesystem::create_directories(folder / "db");
    const auto config = folder / "slapd.conf";
    std::ofstream(config) << "include /etc/ldap/schema/core.schema\n"
                             "include /etc/ldap/schema/cosine.schema\n"
                             "include /etc/ldap/schema/inetorgperson.schema\n"
                             "pidfile " << (folder / "slapd.pid").string() << "\n"
                             "modulepath /usr/lib/ldap\n"
                             "moduleload back_mdb\n"
                             "defaultsearchbase \"dc=example,dc=com\"\n"
                             "database mdb\n"
                             "maxsize 10485760\n"
                             "suffix \"dc=example,dc=com\"\n"
                             "rootdn \"" << AdminDn << "\"\n"
                             "rootpw " << AdminPassword << "\n"
                             "directory " << (folder / "db").string() << "\n"
                          << AccessRule(anonymous) << "\n";
    // The base entry comes before the caller's LDIF, so that LDIF needs no base entry of its own.
    std::ofstream(folder / "data.ldif") << "dn: dc=example,dc=com\nobjectClass: dcObject\nobjectClass: organization\n"
                                           "o: Example\ndc: example\n\n" << ldif;
    // A failed slapadd throws before any server starts.
    Run({"/usr/sbin/slapadd", "-f", config.string(), "-l", (folder / "data.ldif").string()}, true);
    // slapd writes its pid file once it listens; one whose port another program took between its
    // choice and the bind ends at once, and the port is chosen again.
    const std::filesystem::path pidFile = folder / "slapd.pid";
    // Up to five ports are tried; in each attempt Eventually waits until slapd either exits, so
    // another port is chosen, or has a pid file and accepts, so the constructor returns.
    for (int choice = 0; choice < 5; ++choice) {
        port_ = FreePort();
        pid_ = Run({"/usr/sbin/slapd", "-f", config.string(), "-h", "ldap://127.0.0.1:" + std::to_string(port_) + "/", "-d", "0"},
                   false);
        bool ended = false;
        const bool settled = Eventually([&] {
            ended = ::waitpid(pid_, nullptr, WNOHANG) == pid_;
            return ended || (std::filesystem::exists(pidFile) && PortAccepting(port_));
        });
        // Neither happened: slapd is killed and reaped before throwing, since no destructor runs
        // for a throwing constructor.
        if (!settled) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
            throw std::runtime_error("slapd neither listened nor ended");
        }
        if (!ended)
            return;
        // The exited slapd was already reaped by waitpid, so only the pid is forgotten.
        pid_ = -1;
    }
    // Five early exits in a row end in this error.
    throw std::runtime_error("slapd did not start");
}

SlapdServer::~SlapdServer()
{
    // Waits for slapd to end after SIGTERM without a time limit.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

} // namespace testsupport
