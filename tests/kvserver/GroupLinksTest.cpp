// A member of the shared group (the web account, so any code the page host runs) puts links where
// root works: in place of the quarantine, of folders still to be made, of the spool. Every root
// operation (kvweb install, the filtering service's start, its account changes) must refuse them
// and change nothing outside the prefix. The member is a throwaway account that kvweb install
// makes, as it makes the web account; only root may make accounts.
#include "registry/Registry.h"
#include "services/ServiceRecord.h"
#include "support/Eventually.h"
#include "support/FreePort.h"
#include "support/RunProgram.h"
#include "support/TempPrefix.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace platform;
using namespace platform::registry;
using namespace std::chrono_literals;
using testsupport::RunProgram;
namespace fs = std::filesystem;

namespace {

constexpr const char* Service = "Korvane Enterprise";
constexpr const char* ConfigKey = "System\\CurrentControlSet\\Services\\Korvane Enterprise";

// Every entry below a folder, and the folder itself, with its kind, mode and owners.
std::map<std::string, std::string> Snapshot(const fs::path& folder)
{
    std::map<std::string, std::string> entries;
    auto note = [&](const fs::path& path) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) == 0)
            entries[path.lexically_relative(folder).string()] =
                std::to_string(info.st_mode) + " " + std::to_string(info.st_uid) + ":" + std::to_string(info.st_gid);
    };
    note(folder);
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(folder, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored))
        note(it->path());
    return entries;
}

class GroupLinksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "covers root only: a member of the group is made with useradd, which only root runs";
        account = "kvgl" + std::to_string(::getpid());
        group = account + "g";
        ::setenv("KORVANE_GROUP", group.c_str(), 1);
        Key server, config, ports;
        ASSERT_EQ(Key::Create(RootKey::LocalMachine, "Software\\Korvane\\WebServer", Access::ReadWrite, server), err::Success);
        server.SetString("WebAccount", account);
        server.SetString("WebGroup", group);
        ASSERT_EQ(Key::Create(RootKey::LocalMachine, ConfigKey, Access::ReadWrite, config), err::Success);
        config.SetString("MailPath", "C:\\Spam\\");
        config.SetString("KorvaneServer", "127.0.0.1");
        ASSERT_EQ(Key::Create(RootKey::LocalMachine, "Software\\Korvane\\Platform\\Ports", Access::ReadWrite, ports),
                  err::Success);
        port = testsupport::FreePort();
        ports.SetDword("25", port);
        const auto install = RunProgram(KVWEB_PATH, {"install"});
        ASSERT_EQ(install.exitCode, 0) << install.err;
        installed = true;
        MakeQuarantine();
        ASSERT_EQ(RunProgram(REGSVR32_PATH, {"/s", KORVANE_DLL_PATH}).exitCode, 0);
        ASSERT_EQ(RunProgram(KVSC_PATH, {"create", Service, KVSERVER_PATH}).exitCode, 0);

        // What a link would lead root to: root's, with a folder and files named as a killed list
        // writer's leftovers, which the service removes at its start.
        std::string pattern = (fs::temp_directory_path() / "korvane-outside-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        outside = pattern;
        ASSERT_EQ(::chmod(outside.c_str(), 0750), 0);
        fs::create_directory(outside / "keep");
        std::ofstream(outside / "keep" / "friends.txt.new4242") << "not the service's\r\n";
        std::ofstream(outside / "wordlist.txt.new77") << "not the service's\r\n";
    }

    void TearDown() override
    {
        StopService();
        if (installed) {
            const auto uninstall = RunProgram(KVWEB_PATH, {"uninstall"});
            EXPECT_EQ(uninstall.exitCode, 0) << uninstall.err;
        }
        if (!outside.empty()) {
            std::error_code ignored;
            fs::remove_all(outside, ignored);
        }
        ::unsetenv("KORVANE_GROUP");
    }

    fs::path DriveC() const { return prefix.Path() / "drive_c"; }

    // The quarantine's root as the install wizard makes it.
    void MakeQuarantine()
    {
        const fs::path spam = DriveC() / "Spam";
        fs::create_directory(spam);
        ASSERT_EQ(::chown(spam.c_str(), 0, ::getgrnam(group.c_str())->gr_gid), 0);
        ASSERT_EQ(::chmod(spam.c_str(), 02770), 0);
    }

    // A shell script run as the member in the prefix; true when it did all it meant to.
    bool AsMember(const std::string& script)
    {
        const auto run = RunProgram("/usr/sbin/runuser",
                                    {"-u", account, "--", "/bin/sh", "-c", "cd '" + prefix.Path().string() + "' && " + script});
        return run.exitCode == 0;
    }

    // Starts the filtering service, lets `whileRunning` talk to it, and stops it. False when the
    // service did not come up (it ends at once when it refuses to start).
    bool RunService(const std::function<void()>& whileRunning = {})
    {
        if (RunProgram(KVSC_PATH, {"start", Service}).exitCode != 0)
            return false;
        bool up = false;
        testsupport::Eventually([&] {
            up = testsupport::PortAccepting(port);
            return up || !services::ReadLiveRecord(Service);
        });
        if (up && whileRunning)
            whileRunning();
        StopService();
        return up;
    }

    void StopService()
    {
        RunProgram(KVSC_PATH, {"stop", Service});
        testsupport::Eventually([&] { return !services::ReadLiveRecord(Service); });
        if (auto record = services::ReadLiveRecord(Service))
            ::kill(record->pid, SIGKILL);
    }

    testsupport::TempPrefix prefix;
    std::string account, group;
    std::uint16_t port = 0;
    bool installed = false;
    fs::path outside;
};

TEST_F(GroupLinksTest, RootFollowsNoLinkThatAMemberOfTheGroupPuts)
{
    auto install = [&] { return RunProgram(KVWEB_PATH, {"install"}).exitCode == 0; };
    const std::string out = "'" + outside.string() + "'";
    struct Case {
        const char* what;
        std::function<void()> prepare; // as root, before the member's turn
        std::string plant;              // the member's
        std::function<bool()> operation; // root's; false: it refused
        bool installRefuses;            // a link that is in place makes the operation fail
        std::function<void()> restore;  // as root
    };
    const Case cases[] = {
        {"kvweb install, the quarantine renamed and a link put in its place", [] {},
         "mv drive_c/Spam drive_c/Spam.old && ln -s " + out + " drive_c/Spam", install, true,
         [&] {
             if (fs::is_symlink(DriveC() / "Spam"))
                 fs::remove(DriveC() / "Spam");
             if (fs::exists(DriveC() / "Spam.old"))
                 fs::rename(DriveC() / "Spam.old", DriveC() / "Spam");
         }},
        {"kvweb install, a link where the quarantine is still to be made", [&] { fs::remove_all(DriveC() / "Spam"); },
         "ln -s " + out + " drive_c/Spam", install, true,
         [&] {
             fs::remove(DriveC() / "Spam");
             MakeQuarantine();
         }},
        {"kvweb install, a link where the default site's folder is still to be made",
         [&] {
             Key::Root(RootKey::LocalMachine).DeleteTree("Software\\Korvane\\WebServer\\Sites");
             fs::remove_all(DriveC() / "inetpub");
         },
         "ln -s " + out + " drive_c/inetpub", install, true, [&] { fs::remove(DriveC() / "inetpub"); }},
        {"the service's start, a link where its program folder's parent is still to be made",
         [&] {
             Key config;
             Key::Open(RootKey::LocalMachine, ConfigKey, Access::ReadWrite, config);
             config.DeleteValue("Program Path");
             fs::remove_all(DriveC() / "Program Files");
         },
         "ln -s " + out + " 'drive_c/Program Files'", [&] { return RunService(); }, false,
         [&] { fs::remove(DriveC() / "Program Files"); }},
        {"the service's start, its program folder renamed and a link put in its place, in a parent an earlier "
         "version left writable by the group",
         [&] {
             const fs::path parent = DriveC() / "Program Files";
             fs::remove_all(parent);
             fs::create_directories(parent / "Korvane");
             ASSERT_EQ(::chown(parent.c_str(), 0, ::getgrnam(group.c_str())->gr_gid), 0);
             ASSERT_EQ(::chmod(parent.c_str(), 02770), 0);
             Key config;
             Key::Open(RootKey::LocalMachine, ConfigKey, Access::ReadWrite, config);
             config.SetString("Program Path", "C:\\Program Files\\Korvane\\");
             ASSERT_TRUE(install()); // as at an upgrade
         },
         "mv 'drive_c/Program Files/Korvane' 'drive_c/Program Files/Korvane.old' && ln -s " + out +
             " 'drive_c/Program Files/Korvane'",
         [&] { return RunService(); }, false,
         [&] {
             const fs::path parent = DriveC() / "Program Files";
             if (fs::is_symlink(parent / "Korvane"))
                 fs::remove(parent / "Korvane");
             if (fs::exists(parent / "Korvane.old"))
                 fs::rename(parent / "Korvane.old", parent / "Korvane");
         }},
        {"the service's account changes, the quarantine a link", [&] { fs::remove_all(DriveC() / "Spam"); },
         "ln -s " + out + " drive_c/Spam",
         [&] {
             return RunService([&] {
                 RunProgram(KVCALL_PATH, {"KorvaneEnterprise.KorvaneEnte.1"},
                            "SetCurrentUser admin\nAddAccount jo\nAddEmailAddress keep x@example.com\nDeleteAccount keep\n");
             });
         },
         false,
         [&] {
             fs::remove(DriveC() / "Spam");
             MakeQuarantine();
         }},
        {"the service's start, the spool renamed and a link put in its place", [&] { ASSERT_TRUE(RunService()); },
         "mv spool/mail spool/mail.old && ln -s " + out + " spool/mail", [&] { return RunService(); }, false,
         [&] {
             if (fs::is_symlink(prefix.Path() / "spool" / "mail"))
                 fs::remove(prefix.Path() / "spool" / "mail");
             if (fs::exists(prefix.Path() / "spool" / "mail.old"))
                 fs::rename(prefix.Path() / "spool" / "mail.old", prefix.Path() / "spool" / "mail");
         }},
    };
    for (const Case& c : cases) {
        c.prepare();
        const auto before = Snapshot(outside);
        const bool planted = AsMember(c.plant);
        const bool done = c.operation();
        std::cout << c.what << ": the member " << (planted ? "put the link, " : "could not put the link, ")
                  << (done ? "root's operation went on" : "root's operation refused") << "\n";
        EXPECT_EQ(Snapshot(outside), before) << c.what << (planted ? "" : " (the member could not put the link)");
        if (planted && c.installRefuses) {
            EXPECT_FALSE(done) << c.what << ": kvweb install ends without a word of the link";
        }
        c.restore();
    }
}

} // namespace
