// What kvscan gives rspamd and Redis: the rendered files as a table of settings, their writing
// into scan/etc, and the whole configuration as rspamd itself reads it (rspamadm configdump of
// Debian's stock configuration with the prefix's folders): no TCP bind, nothing fetched from the
// network, and with DNS off nothing that looks anything up.
#include "ScannerConfig.h"

#include "registry/Registry.h"
#include "support/RunProgram.h"
#include "support/TempPrefix.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace kvscan;

ScannerPaths PathsIn(const fs::path& prefix)
{
    ScannerPaths paths;
    paths.prefix = prefix;
    paths.folder = prefix / "scan";
    paths.etcFolder = paths.folder / "etc";
    paths.dbFolder = paths.folder / "db";
    paths.runFolder = paths.folder / "run";
    paths.logFolder = paths.folder / "log";
    paths.redisFolder = paths.folder / "redis";
    return paths;
}

std::string ReadFile(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(ScannerConfigTest, RenderedFilesFollowTheSettings)
{
    const ScannerPaths paths = PathsIn("/var/lib/korvane");
    const ConfigurationFiles shipped = {{"override.d/phishing.conf", "openphish_enabled = false;\n"},
                                        {"local.d/classifier-bayes.conf", "autolearn {}\n"}};
    struct Case {
        bool useDns, hyperscan;
        std::uint32_t timeout, workers;
        std::string taskTimeout;
    };
    const Case cases[] = {
        {false, false, 10, 1, "task_timeout = 8000ms;"},
        {true, true, 10, 0, "task_timeout = 8000ms;"},
        {true, false, 1, 4, "task_timeout = 800ms;"},
    };
    for (const Case& c : cases) {
        const std::string label = "dns " + std::to_string(c.useDns) + ", timeout " + std::to_string(c.timeout);
        const ConfigurationFiles files = RenderConfiguration({paths, c.useDns, c.timeout, c.hyperscan, c.workers}, shipped);
        const std::string normal = files.at("override.d/worker-normal.inc");
        EXPECT_NE(normal.find("bind_socket = \"/var/lib/korvane/scan/run/normal.sock mode=0600\";"), std::string::npos) << label;
        EXPECT_EQ(normal.find("count ="), c.workers == 0 ? std::string::npos : normal.find("count = " + std::to_string(c.workers)))
            << label;
        EXPECT_NE(files.at("override.d/worker-controller.inc").find("/var/lib/korvane/scan/run/controller.sock mode=0600"),
                  std::string::npos);
        EXPECT_NE(files.at("override.d/worker-proxy.inc").find("enabled = false;"), std::string::npos);
        EXPECT_NE(files.at("override.d/worker-fuzzy.inc").find("count = -1;"), std::string::npos);
        EXPECT_NE(files.at("override.d/redis.conf").find("servers = \"/var/lib/korvane/scan/run/redis.sock\";"),
                  std::string::npos);
        const std::string options = files.at("override.d/options.inc");
        EXPECT_NE(options.find(c.taskTimeout), std::string::npos) << label;
        EXPECT_EQ(options.find("disable_hyperscan = true;") != std::string::npos, !c.hyperscan) << label;
        for (const std::string& module : DnsModules())
            EXPECT_EQ(files.contains("override.d/" + module + ".conf"), !c.useDns) << label << " " << module;
        // The shipped text comes first, the rendered lines after it.
        const std::string phishing = files.at("override.d/phishing.conf");
        EXPECT_EQ(phishing.rfind("openphish_enabled = false;\n", 0), 0u) << label;
        EXPECT_EQ(phishing.find("phishtank_enabled = false;") != std::string::npos, !c.useDns) << label;
        EXPECT_EQ(files.contains("override.d/hfilter.conf"), !c.useDns) << label;
        EXPECT_EQ(files.at("local.d/classifier-bayes.conf"), "autolearn {}\n");
        const std::string redis = files.at("redis-server.conf");
        for (const char* line : {"port 0\n", "unixsocket \"/var/lib/korvane/scan/run/redis.sock\"\n", "unixsocketperm 600\n",
                                 "dir \"/var/lib/korvane/scan/redis\"\n", "appendonly yes\n"})
            EXPECT_NE(redis.find(line), std::string::npos) << line;
    }
}

TEST(ScannerConfigTest, PathsThatTheConfigurationCannotCarry)
{
    EXPECT_EQ(UnrenderablePath("/var/lib/korvane/scan"), "");
    for (const char* path : {"/tmp/a b/scan", "/tmp/a\"b/scan", "/tmp/a$b/scan", "/tmp/a\\b", "/tmp/a\nb"})
        EXPECT_NE(UnrenderablePath(path), "") << path;
}

TEST(ScannerConfigTest, WritingReplacesChangedFilesAndRemovesOthers)
{
    testsupport::TempPrefix prefix;
    const fs::path etc = prefix.Path() / "etc";
    fs::create_directories(etc / "override.d");
    std::ofstream(etc / "override.d" / "spf.conf") << "enabled = false;\n";
    std::ofstream(etc / "stray.conf") << "left by someone\n";
    std::string error;
    ConfigurationFiles files = {{"override.d/options.inc", "a = 1;\n"}, {"local.d/x.conf", "b = 2;\n"}};
    EXPECT_TRUE(WriteConfiguration(etc, files, ::getegid(), error));
    EXPECT_EQ(error, "");
    EXPECT_EQ(ReadFile(etc / "override.d" / "options.inc"), "a = 1;\n");
    EXPECT_EQ(ReadFile(etc / "local.d" / "x.conf"), "b = 2;\n");
    EXPECT_FALSE(fs::exists(etc / "override.d" / "spf.conf"));
    EXPECT_FALSE(fs::exists(etc / "stray.conf"));
    EXPECT_EQ(fs::status(etc / "local.d" / "x.conf").permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // The same files again change nothing; one changed file does.
    EXPECT_FALSE(WriteConfiguration(etc, files, ::getegid(), error));
    files["override.d/options.inc"] = "a = 2;\n";
    EXPECT_TRUE(WriteConfiguration(etc, files, ::getegid(), error));
    EXPECT_EQ(ReadFile(etc / "override.d" / "options.inc"), "a = 2;\n");
}

// rspamd's own reading of what kvscan --render wrote into a prefix.
class ConfigDumpTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        using namespace platform::registry;
        Key scanner, config;
        ASSERT_EQ(Key::Create(RootKey::LocalMachine, "Software\\Korvane\\Scanner", Access::ReadWrite, scanner), platform::err::Success);
        // As root the folders go to the scanner account; nothing runs here, so any account does,
        // once it can pass through the prefix (kvscan install would add an ACL entry for it).
        if (::geteuid() == 0) {
            scanner.SetString("ScanAccount", "nobody");
            fs::permissions(prefix.Path(), fs::perms::others_exec, fs::perm_options::add);
        }
        ASSERT_EQ(Key::Create(RootKey::LocalMachine, "System\\CurrentControlSet\\Services\\Korvane Enterprise", Access::ReadWrite,
                              config),
                  platform::err::Success);
        config.SetDword("ScannerUseDns", GetParam() ? 1 : 0);
        const auto render = testsupport::RunProgram(KVSCAN_PATH, {"--render"});
        ASSERT_EQ(render.exitCode, 0) << render.err;
    }

    std::string Dump(const std::vector<std::string>& extra = {})
    {
        const fs::path scan = prefix.Path() / "scan";
        std::vector<std::string> arguments = {"--var=LOCAL_CONFDIR=" + (scan / "etc").string(),
                                              "--var=DBDIR=" + (scan / "db").string(),
                                              "--var=RUNDIR=" + (scan / "run").string(),
                                              "--var=LOGDIR=" + (scan / "log").string(), "configdump", "-c",
                                              "/etc/rspamd/rspamd.conf"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        const auto dump = testsupport::RunProgram("/usr/bin/rspamadm", arguments);
        EXPECT_EQ(dump.exitCode, 0) << dump.err;
        return dump.out;
    }

    testsupport::TempPrefix prefix;
};

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST_P(ConfigDumpTest, NoTcpBindNothingFetchedNoLookupsWithoutDns)
{
    const bool useDns = GetParam();
    const std::string dump = Dump();
    ASSERT_NE(dump.find("worker"), std::string::npos);
    int binds = 0;
    for (const std::string& line : Lines(dump)) {
        // Descriptions of symbols name the lists they came from; they fetch nothing.
        if (line.find("description") != std::string::npos)
            continue;
        if (const std::size_t at = line.find("bind_socket = \""); at != std::string::npos) {
            ++binds;
            const std::string value = line.substr(at + 15);
            EXPECT_EQ(value.rfind((prefix.Path() / "scan" / "run").string() + "/", 0), 0u) << line;
            EXPECT_NE(value.find(".sock mode=0600\""), std::string::npos) << line;
        }
        EXPECT_EQ(line.find("https://"), std::string::npos) << line;
        EXPECT_EQ(line.find("http://"), std::string::npos) << line;
        EXPECT_EQ(line.find("localhost:"), std::string::npos) << line;
        if (useDns) {
            // With DNS on only the DNS lists may name rspamd.com's zones: no fuzzy server, no map.
            if (line.find("rspamd.com") != std::string::npos) {
                EXPECT_TRUE(line.find("rbl = ") != std::string::npos || line.find("ip4 = ") != std::string::npos ||
                            line.find("ip6 = ") != std::string::npos)
                    << line;
            }
        } else {
            EXPECT_EQ(line.find("rspamd.com"), std::string::npos) << line;
        }
    }
    EXPECT_EQ(binds, 4); // normal, controller, and the proxy and fuzzy storage that never start
    const std::string modules = Dump({"-m"});
    const std::size_t disabled = modules.find("Modules disabled (explicitly):");
    ASSERT_NE(disabled, std::string::npos) << modules;
    const std::string off = modules.substr(disabled, modules.find('\n', disabled) - disabled);
    for (const char* module : {"fuzzy_check", "rspamd_update"})
        EXPECT_NE(off.find(std::string(" ") + module), std::string::npos) << module << " in " << off;
    for (const std::string& module : DnsModules())
        EXPECT_EQ(off.find(" " + module + ",") != std::string::npos || off.ends_with(" " + module), !useDns)
            << module << " in " << off;
}

std::string DnsName(const ::testing::TestParamInfo<bool>& dns) { return dns.param ? "DnsOn" : "DnsOff"; }

INSTANTIATE_TEST_SUITE_P(DnsOnAndOff, ConfigDumpTest, ::testing::Bool(), DnsName);

} // namespace
