// A prefix set up the way an installation sets it up (registry, drives, a quarantine, a service
// that ran and wrote there) is closed to other accounts and shared with the group only.
#include "files/Drives.h"
#include "files/Folders.h"
#include "files/PathTranslation.h"
#include "prefix/Prefix.h"
#include "prefix/PrefixModes.h"
#include "registry/Registry.h"
#include "services/ServiceManager.h"
#include "services/ServiceRecord.h"
#include "support/Eventually.h"
#include "support/RunProgram.h"
#include "support/ServiceStates.h"
#include "support/TempPrefix.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace platform;
using namespace platform::services;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// SetUp points the prefix variable at a "fresh" folder that does not exist yet, so the code under
// test has to make the prefix. The group variable names the group to share with.
// RefreshPrefixFolder is called only after both variables are set, and gid is kept to compare
// against each file's group.
class PrefixModesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // As root a group that root is not in, so that giving things to it shows; as a normal
        // user its own group, the one it may give things to.
        const group* shared = ::getgrgid(::geteuid() == 0 ? 65534 : ::getegid());
        // If the group cannot be found, SetUp ends and gtest skips the test body.
        ASSERT_NE(shared, nullptr);
        groupName = shared->gr_name;
        gid = shared->gr_gid;
        ::setenv("KORVANE_GROUP", groupName.c_str(), 1);
        // A prefix that our code makes, not the test's temporary folder.
        fresh = prefix.Path() / "fresh";
        ::setenv("KORVANE_PREFIX", fresh.c_str(), 1);
        prefix::RefreshPrefixFolder();
    }

    void TearDown() override
    {
        // Kills Tester if an assertion ended SetUpLikeAnInstallation before it stopped the
        // service.
        if (auto record = ReadLiveRecord("Tester"))
            ::kill(record->pid, SIGKILL);
        ::unsetenv("KORVANE_GROUP");
    }

    // What an installation does: settings, drives, the quarantine, a service that runs and writes.
    void SetUpLikeAnInstallation()
    {
        // Each step makes one part of an installation: a settings key, the drive links, the
        // quarantine and a user folder in it. Then the service runs once, so its journal exists
        // with the modes the service gave it.
        registry::Key key;
        ASSERT_EQ(registry::Key::Create(registry::RootKey::LocalMachine, "Software\\Korvane", registry::Access::ReadWrite, key),
                  err::Success);
        ASSERT_EQ(key.SetString("MailPath", "C:\\Spam\\"), err::Success);
        ASSERT_EQ(files::EnsureDrives(), err::Success);
        ASSERT_EQ(files::CreateFolder("C:\\Spam\\"), err::Success);
        ASSERT_EQ(files::CreateFolder("C:\\Spam\\jo\\"), err::Success);

        ServiceManager manager;
        ASSERT_EQ(ServiceManager::Open(ManagerAccess::All, manager), err::Success);
        std::string image;
        ASSERT_EQ(files::ToWindowsPath(fs::canonical(TEST_SERVICE_PATH).string(), image), err::Success);
        ServiceHandle service;
        ASSERT_EQ(manager.CreateService("Tester", "Tester", StartType::Demand, image, service), err::Success);
        // The settings key is closed before the same object opens the service's key.
        key.Close();
        ASSERT_EQ(registry::Key::Open(registry::RootKey::LocalMachine, std::string(ServicesKey) + "\\Tester",
                                      registry::Access::Write, key), err::Success);
        // The journal path becomes the service's argument, so the running service writes inside
        // the quarantine.
        key.SetString("ImagePath", "\"" + image + "\" " + Journal().string());
        ASSERT_EQ(service.Start(), err::Success);
        ASSERT_EQ(testsupport::WaitForState(service, ServiceState::Running), ServiceState::Running);
        // Waits for the journal, because the service may write it only after it reports Running.
        ASSERT_TRUE(testsupport::Eventually([&] { return fs::exists(Journal()); }));
        ServiceStatus status;
        ASSERT_EQ(service.Stop(status), err::Success);
        ASSERT_EQ(testsupport::WaitForState(service, ServiceState::Stopped), ServiceState::Stopped);
    }

    // The service writes this file inside the user folder of the quarantine.
    fs::path Journal() const { return fresh / "drive_c" / "Spam" / "jo" / "journal.txt"; }

    testsupport::TempPrefix prefix;
    fs::path fresh;
    std::string groupName;
    gid_t gid = 0;
};

// The walk applies the general rules to every entry that is not a link: nothing is open to others,
// and each folder is setgid and owned by the shared group. The table then fixes exact modes. The
// registry's companion files are checked only if they exist. PrefixExposureReport must report
// nothing.
TEST_F(PrefixModesTest, AFreshPrefixIsClosedToOthersAndSharedWithTheGroup)
{
    SetUpLikeAnInstallation();
    ASSERT_TRUE(fs::exists(Journal())) << "the service wrote in the quarantine";

    struct stat info {};
    ASSERT_EQ(::lstat(fresh.c_str(), &info), 0);
    // 02750 means setgid, owner rwx, group r-x and others nothing.
    EXPECT_EQ(info.st_mode & 07777, 02750u) << "the group may not replace the registry";
    int walked = 0;
    for (auto it = fs::recursive_directory_iterator(fresh); it != fs::recursive_directory_iterator(); ++it) {
        ASSERT_EQ(::lstat(it->path().c_str(), &info), 0);
        if (S_ISLNK(info.st_mode))
            continue; // the drive links; their own mode means nothing
        ++walked;
        const std::string what = it->path().string();
        EXPECT_EQ(info.st_mode & S_IRWXO, 0u) << what << " is open to others";
        if (S_ISDIR(info.st_mode)) {
            EXPECT_NE(info.st_mode & S_ISGID, 0u) << what;
            EXPECT_EQ(info.st_gid, gid) << what;
        }
    }
    // At least six entries must have been seen, so a walk that found almost nothing cannot pass.
    EXPECT_GE(walked, 6);

    struct Expected {
        fs::path path;
        mode_t mode;
    } expected[] = {
        {fresh / "registry.db", 0640},
        {fresh / "run", 02750},
        {fresh / "dosdevices", 02750},
        {fresh / "drive_c", 03770}, // sticky: the group cannot rename what root made there
        {fresh / "drive_c" / "Spam", 02770},
        {fresh / "drive_c" / "Spam" / "jo", 02770},
        {Journal(), 0660},
    };
    for (const Expected& e : expected) {
        ASSERT_EQ(::lstat(e.path.c_str(), &info), 0) << e.path;
        EXPECT_EQ(info.st_mode & 07777, e.mode) << e.path;
        EXPECT_EQ(info.st_gid, gid) << e.path;
    }
    for (const char* companion : {"registry.db-wal", "registry.db-shm"}) {
        if (::lstat((fresh / companion).c_str(), &info) == 0) {
            EXPECT_EQ(info.st_mode & 07777, 0640u) << companion;
        }
    }
    EXPECT_EQ(prefix::PrefixExposureReport(), "");
}

// Nine folders, p0 to p8, cover three kinds of parent, each under three umasks. In each folder,
// CreateFolder makes one child and a FolderBatch makes five more, where b1/inner/deeper lies in
// folders the same batch made. Every one must end with mode 02770 and the shared group, whatever
// the parent's group or setgid bit.
TEST_F(PrefixModesTest, AFolderMadeIsSharedWithTheGroupWhateverItsParentAndTheUmask)
{
    ASSERT_EQ(files::EnsureDrives(), err::Success);
    struct Parent {
        const char* name;
        mode_t mode;
        gid_t group;
    } parents[] = {
        {"setgid, the group's", 02770, gid},
        {"private, the caller's group", 0700, ::getegid()},
        {"setgid, the caller's group", 02770, ::getegid()},
    };
    int made = 0;
    for (const Parent& parent : parents) {
        for (const mode_t mask : {mode_t{007}, mode_t{077}, mode_t{022}}) {
            const std::string name = "p" + std::to_string(made++);
            const fs::path folder = fresh / "drive_c" / name;
            ASSERT_TRUE(fs::create_directory(folder));
            // A uid of -1 leaves the owner unchanged and sets only the group.
            ASSERT_EQ(::chown(folder.c_str(), static_cast<uid_t>(-1), parent.group), 0);
            ASSERT_EQ(::chmod(folder.c_str(), parent.mode), 0);
            // One by itself, and a batch's folders: siblings and a folder inside one it made.
            const mode_t before = ::umask(mask);
            const ErrorCode code = files::CreateFolder("C:\\" + name + "\\child");
            files::FolderBatch batch;
            const std::vector<std::string> batched = {"b1", "b2", "b1/inner", "b1/inner/deeper", "b3"};
            std::vector<ErrorCode> batchCodes;
            for (const std::string& path : batched)
                batchCodes.push_back(batch.Create("C:\\" + name + "\\" + path));
            ::umask(before);
            ASSERT_EQ(code, err::Success) << parent.name;
            ASSERT_EQ(batchCodes, std::vector<ErrorCode>(batched.size(), err::Success)) << parent.name;
            // This vector shadows the folder counter for the rest of the loop body. The counter is
            // next read in the following round.
            std::vector<std::string> made = batched;
            made.push_back("child");
            for (const std::string& path : made) {
                struct stat info {};
                ASSERT_EQ(::lstat((folder / path).c_str(), &info), 0) << path;
                EXPECT_EQ(info.st_mode & 07777, 02770u) << parent.name << ", umask " << std::oct << mask << ", " << path;
                EXPECT_EQ(info.st_gid, gid) << parent.name << ", umask " << std::oct << mask << ", " << path;
            }
        }
    }
}

// With drive_c opened to others as 02775 and the registry as 0644, the report must name each path
// with its mode as four octal digits in parentheses.
TEST_F(PrefixModesTest, APrefixOpenToOthersIsReported)
{
    ASSERT_EQ(files::EnsureDrives(), err::Success);
    ASSERT_EQ(::chmod((fresh / "drive_c").c_str(), 02775), 0);
    std::ofstream(fresh / "registry.db") << "";
    ASSERT_EQ(::chmod((fresh / "registry.db").c_str(), 0644), 0);
    const std::string report = prefix::PrefixExposureReport();
    EXPECT_NE(report.find((fresh / "drive_c").string() + " (2775)"), std::string::npos) << report;
    EXPECT_NE(report.find((fresh / "registry.db").string() + " (0644)"), std::string::npos) << report;
    EXPECT_EQ(report.find("dosdevices"), std::string::npos) << "links and closed folders are not named: " << report;
}

// The prefix already exists with mode 0700 when EnsurePrefixFolder runs. It must keep that mode
// rather than take the modes a fresh prefix gets.
TEST_F(PrefixModesTest, AnExistingPrefixKeepsItsModes)
{
    fs::create_directories(fresh);
    ASSERT_EQ(::chmod(fresh.c_str(), 0700), 0);
    ASSERT_EQ(prefix::EnsurePrefixFolder(), err::Success);
    struct stat info {};
    ASSERT_EQ(::stat(fresh.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
}

// The demo's own content (a sample quarantine, the web site's folder, its logs) laid out from a
// root shell, whose umask would give others their read, and from a private one.
TEST_F(PrefixModesTest, TheDemosContentTakesThePrefixsModesWhateverTheUmask)
{
    // The script gets this bin folder, with a web module file and a style sheet, and the group
    // name.
    ASSERT_EQ(files::EnsureDrives(), err::Success);
    const fs::path bin = prefix.Path() / "bin";
    fs::create_directories(bin / "web" / "assets");
    std::ofstream(bin / "web" / "pages.so") << "module";
    std::ofstream(bin / "web" / "assets" / "site.css") << "body {}";
    // Each umask round first removes what the script made, so the script creates it again under
    // that umask. 022 stands for a shell that gives others read access, and 077 for a private one.
    // After the exact modes and group are checked, nothing under drive_c or log may be open to
    // others.
    for (const mode_t mask : {mode_t{022}, mode_t{077}}) {
        fs::remove_all(fresh / "drive_c" / "Spam");
        fs::remove_all(fresh / "drive_c" / "Korvane");
        fs::remove_all(fresh / "log");
        const mode_t before = ::umask(mask);
        const auto laid = testsupport::RunProgram(DEMO_PREFIX_SCRIPT, {bin.string(), groupName});
        ::umask(before);
        ASSERT_EQ(laid.exitCode, 0) << laid.err;

        struct Expected {
            fs::path path;
            mode_t mode;
        } expected[] = {
            {fresh / "drive_c" / "Spam", 03770},
            {fresh / "drive_c" / "Spam" / "jo", 02770},
            {fresh / "drive_c" / "Spam" / "jo" / "jo@example.com", 02770},
            {fresh / "drive_c" / "Spam" / "jo" / "jo@example.com" / "1001.tmp", 0660},
            {fresh / "drive_c" / "Spam" / "jo" / "friends.txt", 0660},
            {fresh / "drive_c" / "Korvane", 02770},
            {fresh / "drive_c" / "Korvane" / "web", 02750},
            {fresh / "drive_c" / "Korvane" / "web" / "assets" / "site.css", 0640},
            {fresh / "log" / "demo-smtp.log", 0640},
            {fresh / "log" / "kvsc-daemon.log", 0640},
        };
        for (const Expected& e : expected) {
            struct stat info {};
            ASSERT_EQ(::lstat(e.path.c_str(), &info), 0) << e.path;
            EXPECT_EQ(info.st_mode & 07777, e.mode) << "umask " << std::oct << mask << ": " << e.path;
            EXPECT_EQ(info.st_gid, gid) << "umask " << std::oct << mask << ": " << e.path;
        }
        for (const fs::path& top : {fresh / "drive_c", fresh / "log"}) {
            for (const auto& entry : fs::recursive_directory_iterator(top)) {
                struct stat info {};
                ASSERT_EQ(::lstat(entry.path().c_str(), &info), 0);
                EXPECT_EQ(info.st_mode & S_IRWXO, 0u) << "umask " << std::oct << mask << ": " << entry.path() << " is open to others";
            }
        }
    }
}

} // namespace
