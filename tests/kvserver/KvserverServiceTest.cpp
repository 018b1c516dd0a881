// kvserver.exe as the service manager runs it, driven by the web object through kvcall.
#include "domain/quarantineindex/IndexDatabase.h"
#include "net/Network.h"
#include "registry/Registry.h"
#include "services/ServiceRecord.h"
#include "support/RunProgram.h"
#include "support/FreePort.h"
#include "support/Converse.h"
#include "support/Eventually.h"
#include "support/ScriptedPeer.h"
#include "support/SmtpSink.h"
#include "support/TempPrefix.h"

#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <iostream>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <map>
#include <optional>
#include <mutex>
#include <set>
#include <sstream>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace platform;
using namespace platform::registry;
using namespace std::chrono_literals;
using testsupport::RunProgram;

namespace {

constexpr const char* Service = "Korvane Enterprise";

class KvserverServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Key config;
        ASSERT_EQ(Key::Create(RootKey::LocalMachine, "System\\CurrentControlSet\\Services\\Korvane Enterprise",
                              Access::ReadWrite, config), err::Success);
        config.SetString("MailPath", "C:\\Spam\\");
        config.SetString("KorvaneServer", "127.0.0.1");
        std::filesystem::create_directories(prefix.Path() / "drive_c" / "Spam");
        ChoosePort();
        ASSERT_EQ(RunProgram(REGSVR32_PATH, {"/s", KORVANE_DLL_PATH}).exitCode, 0);
    }

    // The case's port 25, for the service at 127.0.0.1 and its mail server at 127.0.0.2.
    void ChoosePort()
    {
        Key ports;
        ASSERT_EQ(Key::Create(RootKey::LocalMachine, "Software\\Korvane\\Platform\\Ports", Access::ReadWrite, ports),
                  err::Success);
        port = testsupport::FreePort();
        ASSERT_EQ(ports.SetDword("25", port), err::Success);
    }

    void TearDown() override
    {
        if (auto record = services::ReadLiveRecord(Service)) {
            ::kill(record->pid, SIGKILL);
        }
    }

    testsupport::ProgramResult Kvsc(const std::vector<std::string>& arguments) { return RunProgram(KVSC_PATH, arguments); }

    std::string Log() const
    {
        std::ifstream in(prefix.Path() / "log" / "kvserver.log", std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }

    std::size_t Logged(const std::string& text) const
    {
        const std::string log = Log();
        std::size_t count = 0;
        for (std::size_t at = 0; (at = log.find(text, at)) != std::string::npos; ++at)
            ++count;
        return count;
    }

    bool Stopped() { return Kvsc({"query", Service}).out.find("STOPPED") != std::string::npos; }

    // Starts the created service and waits for its word on its port: whether it listens there.
    bool StartAndListen()
    {
        const std::size_t listened = Logged("listening on "), refused = Logged("cannot listen on ");
        EXPECT_EQ(Kvsc({"start", Service}).exitCode, 0);
        bool listening = false;
        EXPECT_TRUE(testsupport::Eventually([&] {
            listening = Logged("listening on ") > listened;
            return listening || Logged("cannot listen on ") > refused;
        })) << "the service said nothing of its port\n" << Log();
        return listening;
    }

    // Creates the service and starts it on the case's port. Another program may take the port
    // between the case choosing it and the service binding it: the service then says so and
    // ends, and the case chooses again, and has `makeMailServer` make its mail server at
    // 127.0.0.2 anew on the new port (false: it could not listen there either).
    void StartService(const std::function<bool()>& makeMailServer = {})
    {
        ASSERT_EQ(Kvsc({"create", Service, KVSERVER_PATH}).exitCode, 0);
        for (int choice = 0; choice < 5; ++choice) {
            if ((!makeMailServer || makeMailServer()) && StartAndListen())
                return;
            ASSERT_TRUE(testsupport::Eventually([&] { return Stopped(); }));
            ChoosePort();
        }
        FAIL() << "every port chosen was taken before the service could bind it\n" << Log();
    }

    // `server` made anew at 127.0.0.2 on the case's port; whether it listens there.
    template <typename Server, typename... Arguments>
    bool MakeMailServer(std::optional<Server>& server, Arguments&&... arguments)
    {
        server.reset();
        try {
            server.emplace(std::forward<Arguments>(arguments)..., "127.0.0.2", port);
            return true;
        } catch (const std::runtime_error&) {
            return false;
        }
    }

    // The results of a kvcall script, one per call.
    std::vector<nlohmann::json> Results(const std::string& script)
    {
        const auto call = RunProgram(KVCALL_PATH, {"--json", "KorvaneEnterprise.KorvaneEnte.1"}, script);
        EXPECT_EQ(call.exitCode, 0) << call.err;
        std::vector<nlohmann::json> results;
        std::istringstream lines(call.out);
        for (std::string line; std::getline(lines, line);)
            results.push_back(nlohmann::json::parse(line));
        return results;
    }

    // Mail for example.com, relayed to the mail server on 127.0.0.2 (the same mapped port 25);
    // then the service, and jo with a body filter.
    void StartMailService(const std::function<bool()>& makeMailServer)
    {
        Key config, domains;
        Key::Open(RootKey::LocalMachine, "System\\CurrentControlSet\\Services\\Korvane Enterprise", Access::ReadWrite, config);
        config.SetString("MailServerName", "127.0.0.2");
        Key::Create(RootKey::LocalMachine, "System\\CurrentControlSet\\Services\\Korvane Enterprise\\Domains", Access::ReadWrite,
                    domains);
        domains.SetString("example.com", "");
        StartService(makeMailServer);
        if (HasFatalFailure())
            return;
        Results("SetCurrentUser admin\nAddAccount jo\nAddEmailAddress jo jo@example.com\nAddBodyFilter 'cheap pills'\n");
    }

    // The message files of an account's address folders, as (folder, file).
    std::set<std::pair<std::string, std::string>> MessageFiles(const std::string& account) const
    {
        std::set<std::pair<std::string, std::string>> files;
        for (const auto& folder : std::filesystem::directory_iterator(prefix.Path() / "drive_c" / "Spam" / account))
            if (folder.is_directory())
                for (const auto& file : std::filesystem::directory_iterator(folder.path()))
                    if (file.path().extension() == ".tmp")
                        files.emplace(folder.path().filename(), file.path().filename());
        return files;
    }

    // The same as the quarantine index holds them, once the service has checked it against the
    // files after `since` (ns since the epoch); nothing before.
    std::optional<std::set<std::pair<std::string, std::string>>> IndexedFiles(const std::string& account, std::int64_t since) const
    {
        namespace qi = korvane::quarantineindex;
        std::string problem;
        auto db = qi::Database::Open(prefix.Path() / "quarantine-index.db", qi::Database::Mode::Read, problem);
        if (!db)
            return std::nullopt;
        const auto state = qi::ReadIndexState(db->Handle());
        if (!state || !state->ready || state->checked <= since)
            return std::nullopt;
        qi::Statement query(db->Handle(), "SELECT f.name, m.file FROM messages m JOIN folders f ON f.id = m.folder "
                                          "JOIN accounts a ON a.id = m.account WHERE a.name = ?1 AND a.kind = 0");
        query.Bind(1, std::string_view(account));
        std::set<std::pair<std::string, std::string>> files;
        while (query.Step() == 100 /* SQLITE_ROW */)
            files.emplace(query.Text(0), query.Text(1));
        return files;
    }

    // Waits until the index, checked after `since`, holds exactly the account's files; the
    // difference when it never does.
    void ExpectIndexAgrees(const std::string& account, std::int64_t since)
    {
        std::optional<std::set<std::pair<std::string, std::string>>> indexed;
        std::set<std::pair<std::string, std::string>> files;
        for (int i = 0; i < 600; ++i) {
            indexed = IndexedFiles(account, since);
            files = MessageFiles(account);
            if (indexed && *indexed == files)
                return;
            std::this_thread::sleep_for(100ms);
        }
        ASSERT_TRUE(indexed) << "the index was not checked against the files after the restart";
        std::size_t missing = 0, extra = 0;
        for (const auto& file : files)
            missing += !indexed->count(file);
        for (const auto& row : *indexed)
            extra += !files.count(row);
        ADD_FAILURE() << missing << " files not in the index, " << extra << " rows without a file";
    }

    static std::int64_t NowNanoseconds()
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    }

    testsupport::TempPrefix prefix;
    std::uint16_t port = 0;
};

TEST_F(KvserverServiceTest, StartedByTheServiceManagerItStoresAFriend)
{
    StartService();
    EXPECT_NE(Kvsc({"query", Service}).out.find("RUNNING"), std::string::npos);

    const auto call = RunProgram(KVCALL_PATH, {"KorvaneEnterprise.KorvaneEnte.1"}, "SetCurrentUser jo\nAddFriend a@b.c\n");
    ASSERT_EQ(call.exitCode, 0) << call.err;
    std::ifstream friends(prefix.Path() / "drive_c" / "Spam" / "jo" / "friends.txt", std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(friends)), {}), "a@b.c\r\n");

    // It recorded a program folder inside the prefix and made it.
    Key config;
    std::string programPath;
    Key::Open(RootKey::LocalMachine, "System\\CurrentControlSet\\Services\\Korvane Enterprise", Access::Read, config);
    EXPECT_EQ(config.QueryString("Program Path", 256, programPath), err::Success);
    EXPECT_EQ(programPath, "C:\\Program Files\\Korvane\\");
    EXPECT_TRUE(std::filesystem::is_directory(prefix.Path() / "drive_c" / "Program Files" / "Korvane"));

    ASSERT_EQ(Kvsc({"stop", Service}).exitCode, 0);
    EXPECT_TRUE(testsupport::Eventually([&] { return Stopped(); }));
    EXPECT_FALSE(testsupport::PortAccepting(port));
}

} // namespace

namespace {

TEST_F(KvserverServiceTest, ChangesReadBackThroughTheObject)
{
    StartService();
    const auto results = Results("SetCurrentUser jo\nAddFriend a@b.c\nGetFriendsList\n"
                                 "SetCurrentUser admin\nAddFromFilter '*@spam.example'\nGetFromFilters\n"
                                 "AddAccount mary\nAddEmailAddress mary mary@example.com\nGetAccounts\n"
                                 "GetEmailAddresses mary\nSaveAccountData mary pop.example.com 'pass word' 1\n"
                                 "GetAltPwd mary\nGetAltServer mary\nGetSkipAccount mary\n");
    ASSERT_EQ(results.size(), 14u);
    EXPECT_EQ(results[2]["result"], "a@b.c\r\n");
    EXPECT_EQ(results[5]["result"], "*@spam.example\r\n");
    EXPECT_NE(results[8]["result"].get<std::string>().find("mary\r\n"), std::string::npos);
    EXPECT_EQ(results[9]["result"], "mary@example.com\r\n");
    EXPECT_EQ(results[11]["result"], "pass word");
    EXPECT_EQ(results[12]["result"], "pop.example.com");
    EXPECT_EQ(results[13]["result"], 1);
    // The administrator's filters went to this prefix's global list, not to a shared program folder.
    EXPECT_TRUE(std::filesystem::exists(prefix.Path() / "drive_c" / "Program Files" / "Korvane" / "wordlist.txt"));
}

} // namespace

namespace {

TEST_F(KvserverServiceTest, ServiceControlThroughTheObject)
{
    ASSERT_EQ(Kvsc({"create", Service, KVSERVER_PATH}).exitCode, 0);
    auto status = [&] { return Results("GetServerStatus\n").at(0)["result"].get<std::string>(); };
    EXPECT_EQ(status(), "The service is not running.");
    EXPECT_EQ(Results("StartKorvane\n").at(0)["result"], "");
    std::string running = status();
    EXPECT_TRUE(running == "The service is running." || running == "The service is starting.") << running;
    testsupport::Eventually([&] { return (running = status()) == "The service is running."; });
    EXPECT_EQ(running, "The service is running.");
    EXPECT_EQ(Results("StopKorvane\n").at(0)["result"], "");
    std::string stopped;
    testsupport::Eventually([&] { return (stopped = status()) == "The service is not running."; });
    EXPECT_EQ(stopped, "The service is not running.");
    ASSERT_EQ(Kvsc({"delete", Service}).exitCode, 0);
    EXPECT_EQ(status(), "The service does not exist.\r\n : Opening Korvane Enterprise Serivce failed.");
}

} // namespace

namespace {

TEST_F(KvserverServiceTest, ImportsReadBackThroughTheObject)
{
    StartService();
    std::filesystem::create_directories(prefix.Path() / "drive_c" / "Spam");
    const auto results = Results(
        "SetCurrentUser jo\n"
        "ImportAddressBook $'Name,E-mail Address\\r\\nAnn,ann@x.com\\r\\nBob,Bob@X.com\\r\\nCy,cy@x.com\\r\\n'\n"
        "GetFriendsList\n"
        "ImportMailboxes $'A,B,C,D,E,F,Primary Windows NT Account,E-mail Addresses,\\r\\n"
        "m,j,s,j,j,JSMITH,n,SMTP:jo@x.com%smtp:j.s@x.com,\\r\\n'\n"
        "GetAccounts\nGetEmailAddresses JSMITH\n");
    ASSERT_EQ(results.size(), 6u);
    EXPECT_EQ(results[2]["result"], "ann@x.com\r\nbob@x.com\r\ncy@x.com\r\n");
    EXPECT_NE(results[4]["result"].get<std::string>().find("JSMITH\r\n"), std::string::npos);
    const std::string addresses = results[5]["result"];
    EXPECT_NE(addresses.find("jo@x.com\r\n"), std::string::npos);
    EXPECT_NE(addresses.find("j.s@x.com\r\n"), std::string::npos);
}

} // namespace

namespace {

std::string Frame(const std::string& code, const std::string& payload)
{
    char length[16];
    std::snprintf(length, sizeof length, "%010zu", payload.size());
    return "KVE 1.0" + code + length + payload + "\r\n";
}

using testsupport::Converse;

// CPU time used by a process so far, in seconds.
double CpuSeconds(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            user = std::stoull(field);
        if (i == 15)
            system = std::stoull(field);
    }
    return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Out of descriptors, the service stops accepting for a while instead of spinning on a listener
// that stays readable, and serves again once connections close.
TEST_F(KvserverServiceTest, AtItsOpenFileLimitTheServicePausesAndRecovers)
{
    StartService();
    const auto record = services::ReadLiveRecord(Service);
    ASSERT_TRUE(record);
    const rlimit low{64, 64};
    ASSERT_EQ(::prlimit(record->pid, RLIMIT_NOFILE, &low, nullptr), 0) << std::strerror(errno);

    // From ten addresses, so that no cap per address turns them away before the descriptors run out.
    std::vector<net::Socket> held(150);
    in_addr loopback{htonl(INADDR_LOOPBACK)};
    for (std::size_t i = 0; i < held.size(); ++i) {
        ASSERT_EQ(net::Socket::CreateTcp(held[i]), err::Success);
        sockaddr_in source{};
        source.sin_family = AF_INET;
        source.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1 + static_cast<std::uint32_t>(i % 10));
        ASSERT_EQ(::bind(held[i].Descriptor(), reinterpret_cast<sockaddr*>(&source), sizeof source), 0);
        ASSERT_EQ(held[i].ConnectToPort(loopback, port, 5s), err::Success);
    }
    // The service has taken what it can once it holds every descriptor its limit allows.
    const std::filesystem::path descriptors = "/proc/" + std::to_string(record->pid) + "/fd";
    ASSERT_TRUE(testsupport::Eventually([&] {
        const std::ptrdiff_t open = std::distance(std::filesystem::directory_iterator(descriptors), {});
        return static_cast<rlim_t>(open) >= low.rlim_cur;
    })) << "the service never reached its limit";
    // A loop that spins gets as much of the processor as a process that does nothing but spin,
    // however busy the machine is; one that waits gets next to nothing.
    const pid_t spinner = ::fork();
    if (spinner == 0) {
        volatile unsigned long turns = 0;
        for (;;)
            turns = turns + 1;
    }
    const double serviceBefore = CpuSeconds(record->pid), spinnerBefore = CpuSeconds(spinner);
    std::this_thread::sleep_for(2s);
    const double used = CpuSeconds(record->pid) - serviceBefore, spun = CpuSeconds(spinner) - spinnerBefore;
    ::kill(spinner, SIGKILL);
    ::waitpid(spinner, nullptr, 0);
    EXPECT_LT(used, spun / 2) << "the service used " << used << " s of the processor while a spinning process used " << spun;

    held.clear();
    const std::string reply = Converse(port, Frame("UID", "jo") + Frame("AFD", "a@b.c") + Frame("QIT", ""));
    EXPECT_NE(reply.find("\r\n+OK\r\n+OK added\r\n+OK goodbye\r\n"), std::string::npos) << reply;
}

// The service's resident memory in KiB.
std::size_t ResidentKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:"))
            return std::stoul(line.substr(6));
    return 0;
}

// SMTP clients that pipeline commands and read none of the replies, answered without an error
// (VRFY, a second MAIL), leave the service's memory bounded, and a command conversation is
// answered while they are there.
TEST_F(KvserverServiceTest, ClientsThatReadNoRepliesLeaveMemoryBoundedAndCommandsAnswered)
{
    StartService();
    const auto record = services::ReadLiveRecord(Service);
    ASSERT_TRUE(record);
    const std::size_t before = ResidentKiB(record->pid);
    constexpr std::size_t Ceiling = 64 * 1024 * 1024; // what a service that never stops reading takes
    struct Case {
        const char* what;
        std::string opening;
        std::string repeated;
    };
    const Case cases[] = {
        {"VRFY", "EHLO c\r\n", "VRFY jo@example.com\r\n"},
        {"a second MAIL", "EHLO c\r\nMAIL FROM:<>\r\n", "MAIL FROM:<>\r\n"},
    };
    std::vector<net::Socket> clients;
    for (const Case& c : cases) {
        net::Socket& client = clients.emplace_back();
        ASSERT_EQ(net::Socket::CreateTcp(client), err::Success);
        ASSERT_EQ(client.ConnectToPort(in_addr{htonl(INADDR_LOOPBACK)}, port, 5s), err::Success);
        ASSERT_TRUE(client.SendAll(c.opening));
        testsupport::SendWithoutReading(client.Descriptor(), c.repeated, Ceiling);
        const std::string reply = Converse(port, Frame("UID", "jo") + Frame("QIT", ""));
        EXPECT_NE(reply.find("\r\n+OK\r\n+OK goodbye\r\n"), std::string::npos) << c.what << ": " << reply;
        const std::size_t grown = ResidentKiB(record->pid) - std::min(before, ResidentKiB(record->pid));
        EXPECT_LT(grown, 32u * 1024) << c.what << ": KiB grown";
    }
}

} // namespace

namespace {

// A service killed while it writes lists leaves each list whole, with every acknowledged entry,
// and the next start clears what the killed writer left.
TEST_F(KvserverServiceTest, KilledAmidListWritesEveryListIsWhole)
{
    constexpr int Writers = 4, WritesEach = 250, Users = 5;
    StartService();
    const auto record = services::ReadLiveRecord(Service);
    ASSERT_TRUE(record);

    std::mutex guard;
    std::map<std::string, std::set<std::string>> acknowledged; // user: friends
    std::atomic<int> answered{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < Writers; ++w) {
        writers.emplace_back([&, w] {
            for (int i = 0; i < WritesEach; ++i) {
                const std::string user = "jo" + std::to_string((w + i) % Users);
                const std::string address = "f" + std::to_string(w * WritesEach + i) + "@x.com";
                const std::string reply = Converse(port, Frame("UID", user) + Frame("AFD", address) + Frame("QIT", ""));
                if (reply.find("+OK added\r\n") == std::string::npos)
                    return; // the service is gone
                std::lock_guard lock(guard);
                acknowledged[user].insert(address);
                ++answered;
            }
        });
    }
    EXPECT_TRUE(testsupport::Eventually([&] { return answered >= 300; })) << "the writers got no answers";
    ::kill(record->pid, SIGKILL);
    for (std::thread& writer : writers)
        writer.join();
    ASSERT_LT(answered, Writers * WritesEach) << "the service was killed in the middle";

    // What a writer killed between its temporary file and the rename leaves.
    const std::filesystem::path spam = prefix.Path() / "drive_c" / "Spam";
    std::ofstream(spam / "jo0" / "friends.txt.new4242") << "half a li";
    std::ofstream(prefix.Path() / "drive_c" / "Program Files" / "Korvane" / "wordlist.txt.new77") << "1\r\n";
    ASSERT_TRUE(testsupport::Eventually([&] { return Stopped(); }));
    ASSERT_TRUE(StartAndListen()) << Log();

    for (const auto& entry : std::filesystem::recursive_directory_iterator(prefix.Path() / "drive_c"))
        EXPECT_EQ(entry.path().filename().string().find(".new"), std::string::npos) << entry.path();
    for (const auto& [user, friends] : acknowledged) {
        std::ifstream in(spam / user / "friends.txt", std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        ASSERT_TRUE(!text.empty() && text.ends_with("\r\n")) << user << " " << text;
        std::set<std::string> stored;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            ASSERT_TRUE(line.ends_with("\r")) << user << ": " << line;
            line.pop_back();
            EXPECT_TRUE(line.starts_with("f") && line.ends_with("@x.com")) << user << ": " << line;
            EXPECT_TRUE(stored.insert(line).second) << user << ": twice " << line;
        }
        for (const std::string& address : friends)
            EXPECT_TRUE(stored.count(address)) << user << " lost " << address;
    }
}

} // namespace

namespace {

// A real SMTP client at the service's port: a body filter's phrase puts the message into jo's
// quarantine, where the web object finds it; the same from his friend goes on to the mail server.
TEST_F(KvserverServiceTest, SwaksMailIsQuarantinedOrRelayed)
{
    if (!std::filesystem::exists("/usr/bin/swaks"))
        GTEST_SKIP() << "swaks is not installed (scripts/setup installs it)";
    using testsupport::Reply;
    // First the recipient check for jo, then the relay of the friend's message.
    const std::vector<testsupport::PeerConversation> conversations{testsupport::PeerConversation{Reply("220 mail.example.com\r\n"),
                                                                        false,
                                                                        {Reply("250 hi\r\n"), Reply("250 ok\r\n"), Reply("250 ok\r\n"),
                                                                         Reply("221 bye\r\n")},
                                                                        std::nullopt},
                                          testsupport::PeerConversation{
                                             Reply("220 mail.example.com\r\n"),
                                             false,
                                             {Reply("250 hi\r\n"), Reply("250 ok\r\n"), Reply("250 ok\r\n"), Reply("354 go on\r\n"),
                                              Reply("250 queued\r\n"), Reply("221 bye\r\n")},
                                             std::nullopt,
                                             true}};
    std::optional<testsupport::ScriptedPeer> peer;
    StartMailService([&] { return MakeMailServer(peer, conversations); });
    ASSERT_TRUE(peer && !HasFatalFailure());
    testsupport::ScriptedPeer& mailServer = *peer;
    Results("SetCurrentUser jo\nAddFriend pal@friends.test\n");
    auto swaks = [&](const std::string& from) {
        return RunProgram("/usr/bin/swaks", {"--to", "jo@example.com", "--from", from, "--server", "127.0.0.1", "--port",
                                             std::to_string(port), "--header", "Subject: offer", "--body", "Buy cheap pills now",
                                             "--timeout", "60"});
    };
    const auto spam = swaks("seller@spam.test");
    ASSERT_EQ(spam.exitCode, 0) << spam.out << spam.err;
    const auto results = Results("SetCurrentUser jo\nRefresh\nGetHeaderCount\nGetHeadersByNum 1 1\n");
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[2]["result"], 1);
    EXPECT_NE(results[3]["result"].get<std::string>().find("seller@spam.test"), std::string::npos) << results[3];

    const auto good = swaks("pal@friends.test");
    ASSERT_EQ(good.exitCode, 0) << good.out << good.err;
    EXPECT_TRUE(testsupport::Eventually([&] {
        for (const std::string& text : mailServer.Received())
            if (text.find("Buy cheap pills now") != std::string::npos && text.find("QUIT\r\n") != std::string::npos)
                return true;
        return false;
    })) << "the friend's message was not relayed";
    ASSERT_EQ(mailServer.Received().size(), 2u); // the check of jo was remembered for the friend's message
    EXPECT_TRUE(mailServer.Received()[0].starts_with("HELO ")) << mailServer.Received()[0];
    EXPECT_TRUE(mailServer.Received()[0].ends_with("\r\nMAIL FROM:<>\r\nRCPT TO:<jo@example.com>\r\nQUIT\r\n")) << mailServer.Received()[0];
    EXPECT_NE(mailServer.Received()[1].find("MAIL FROM:<pal@friends.test>\r\nRCPT TO:<jo@example.com>\r\nDATA\r\n"), std::string::npos);
    EXPECT_EQ(Results("SetCurrentUser jo\nRefresh\nGetHeaderCount\n").at(2)["result"], 1);

    // One id joins the log's lines about the friend's message, from its receipt to its relay;
    // the log holds no content.
    std::ifstream in(prefix.Path() / "log" / "kvserver.log", std::ios::binary);
    const std::string log((std::istreambuf_iterator<char>(in)), {});
    const std::size_t received = log.find(" from <pal@friends.test>");
    ASSERT_NE(received, std::string::npos) << log;
    const std::size_t idStart = log.rfind("mail ", received) + 5;
    const std::string id = log.substr(idStart, received - idStart);
    EXPECT_FALSE(id.empty());
    EXPECT_NE(log.find("mail " + id + ": delivered to the mail server for jo@example.com\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("cheap pills now"), std::string::npos);
}

} // namespace

namespace {

// Messages from parallel clients, half of them spam; the service is killed (SIGKILL) in the
// middle and started again. Every message that got its 250 is in jo's quarantine or at the mail
// server; clients send again what got no 250, as a mail server does. A message is there twice
// only if it was in flight at the kill: a client was sending it, or the relay was passing it on.
// 200 messages here (KORVANE_MAIL_MESSAGES sets another number for a run by hand).
TEST_F(KvserverServiceTest, KilledAmidMailNoAcceptedMessageIsLost)
{
    const int messages = std::getenv("KORVANE_MAIL_MESSAGES") ? std::atoi(std::getenv("KORVANE_MAIL_MESSAGES")) : 200;
    constexpr int Clients = 20;
    constexpr std::size_t RelayConnections = 8; // the service's relay threads, each may hold one message
    std::optional<testsupport::SmtpSink> sink;
    StartMailService([&] { return MakeMailServer(sink, true); });
    ASSERT_TRUE(sink && !HasFatalFailure());
    testsupport::SmtpSink& mailServer = *sink;
    const auto record = services::ReadLiveRecord(Service);
    ASSERT_TRUE(record);

    auto isSpam = [](int n) { return n % 2 == 0; };
    auto body = [&](int n) {
        return "Subject: message " + std::to_string(n) + "\r\nX-Seq: <" + std::to_string(n) + ">\r\n\r\n" +
               (isSpam(n) ? "Buy cheap pills now\r\n" : "See you at lunch\r\n") + "..a line with a dot\r\n";
    };
    std::mutex guard;
    std::deque<int> queue;
    for (int n = 0; n < messages; ++n)
        queue.push_back(n);
    std::set<int> accepted, sending, inFlightAtKill;
    bool killed = false;
    std::atomic<bool> restarted{false};
    std::vector<std::thread> clients;
    for (int c = 0; c < Clients; ++c) {
        clients.emplace_back([&] {
            for (;;) {
                int n = 0;
                {
                    std::lock_guard lock(guard);
                    if (accepted.size() == static_cast<std::size_t>(messages))
                        return;
                    if (queue.empty()) {
                        n = -1;
                    } else {
                        n = queue.front();
                        queue.pop_front();
                        sending.insert(n);
                    }
                }
                if (n < 0) {
                    std::this_thread::sleep_for(20ms);
                    continue;
                }
                const bool taken = testsupport::SendMail(port, "sender@outside.test", "jo@example.com", body(n));
                std::lock_guard lock(guard);
                sending.erase(n);
                if (taken)
                    accepted.insert(n);
                else
                    queue.push_back(n);
                if (!taken && killed && !restarted)
                    std::this_thread::sleep_for(20ms);
            }
        });
    }
    const bool reached = testsupport::Eventually([&] {
        std::lock_guard lock(guard);
        if (accepted.size() < static_cast<std::size_t>(messages) * 2 / 5)
            return false;
        ::kill(record->pid, SIGKILL);
        killed = true;
        inFlightAtKill = sending;
        return true;
    });
    if (!reached) {
        std::lock_guard lock(guard);
        ::kill(record->pid, SIGKILL);
        killed = true;
        ADD_FAILURE() << "the service took " << accepted.size() << " messages, too few to be killed amid them";
    }
    const auto killedAt = std::chrono::steady_clock::now();
    // What a writer killed between its file and the rename leaves in the quarantine.
    const std::filesystem::path jo = prefix.Path() / "drive_c" / "Spam" / "jo" / "jo@example.com";
    std::ofstream(jo / "00000000ff.part") << "MAIL FROM:<half@written.test>\r\n";
    EXPECT_TRUE(testsupport::Eventually([&] { return Stopped(); }));
    const std::int64_t restartedAt = NowNanoseconds();
    EXPECT_TRUE(StartAndListen()) << Log();
    restarted = true;
    for (std::thread& client : clients)
        client.join();
    ASSERT_EQ(accepted.size(), static_cast<std::size_t>(messages));
    EXPECT_FALSE(std::filesystem::exists(jo / "00000000ff.part"));

    auto seqOf = [](const std::string& text) {
        const std::size_t at = text.find("X-Seq: <");
        return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + 8);
    };
    const int goodOnes = messages / 2;
    std::map<int, int> delivered, quarantined;
    std::map<int, std::chrono::steady_clock::time_point> firstDelivery;
    testsupport::Eventually([&] {
        delivered.clear();
        for (const testsupport::SunkMessage& message : mailServer.Messages()) {
            const int n = seqOf(message.data);
            if (!firstDelivery.count(n) || message.dataAnswered < firstDelivery[n])
                firstDelivery[n] = message.dataAnswered;
            ++delivered[n];
        }
        return delivered.size() >= static_cast<std::size_t>(goodOnes);
    });
    for (const auto& entry : std::filesystem::directory_iterator(jo)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        ASSERT_TRUE(text.starts_with("MAIL FROM:<sender@outside.test>\r\nRCPT TO:<jo@example.com>\r\nDATA\r\n")) << entry.path();
        ++quarantined[seqOf(text)];
    }
    int twice = 0, twiceInRelay = 0;
    for (int n = 0; n < messages; ++n) {
        const int copies = isSpam(n) ? quarantined[n] : delivered[n];
        EXPECT_GE(copies, 1) << "message " << n << " was answered 250 and is lost";
        EXPECT_EQ(isSpam(n) ? delivered[n] : quarantined[n], 0) << "message " << n << " went the wrong way";
        if (copies > 1) {
            ++twice;
            // The mail server's 354 came before the kill, so the relay that was killed was passing it on
            // (when the mail server read the message is no measure: the kill may come between).
            const bool inTheRelayAtTheKill = !isSpam(n) && firstDelivery[n] <= killedAt;
            twiceInRelay += inTheRelayAtTheKill;
            EXPECT_TRUE(inFlightAtKill.count(n) || inTheRelayAtTheKill) << "message " << n << " twice but not in flight at the kill";
        }
    }
    EXPECT_LE(static_cast<std::size_t>(twiceInRelay), RelayConnections);
    std::cout << messages << " messages, " << inFlightAtKill.size() << " in the clients' hands at the kill, " << twice
              << " there twice (" << twiceInRelay << " of them passed on by the relay at the kill)\n";
    for (const auto& entry : std::filesystem::directory_iterator(prefix.Path() / "spool" / "mail"))
        EXPECT_NE(entry.path().extension(), ".part") << entry.path();
    // The quarantine index, whose commits the kill cut short, holds exactly the quarantined files.
    ExpectIndexAgrees("jo", restartedAt);
}

// Killed while it deletes expired messages, the service finds at its restart which of them went:
// the index and the files agree.
TEST_F(KvserverServiceTest, KilledAmidAnExpiryTheIndexAndTheFilesAgree)
{
    constexpr int Old = 20000, Young = 50;
    const std::filesystem::path folder = prefix.Path() / "drive_c" / "Spam" / "jo" / "jo@example.com";
    std::filesystem::create_directories(folder);
    const std::time_t now = ::time(nullptr);
    for (int i = 0; i < Old + Young; ++i) {
        const std::filesystem::path file = folder / (std::to_string(i) + ".tmp");
        std::ofstream(file, std::ios::binary) << "MAIL FROM:<s" << i << "@x.org>\r\nRCPT TO:<jo@example.com>\r\nDATA\r\n"
                                              << "Subject: message " << i << "\r\n\r\nbody\r\n";
        const std::time_t stamp = i < Old ? now - 3 * 86400 : now;
        const struct timespec times[2] = {{stamp, 0}, {stamp, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    }
    Key config;
    ASSERT_EQ(Key::Open(RootKey::LocalMachine, "System\\CurrentControlSet\\Services\\Korvane Enterprise", Access::ReadWrite, config),
              err::Success);
    config.SetDword("QuarantineDays", 1);
    StartService();
    const auto record = services::ReadLiveRecord(Service);
    ASSERT_TRUE(record);
    // Killed as soon as the first expired files are gone.
    std::size_t left = Old + Young;
    const auto giveUp = std::chrono::steady_clock::now() + 300s;
    while (left == static_cast<std::size_t>(Old + Young) && std::chrono::steady_clock::now() < giveUp) {
        left = MessageFiles("jo").size();
        if (left < static_cast<std::size_t>(Old + Young))
            ::kill(record->pid, SIGKILL);
    }
    ASSERT_LT(left, static_cast<std::size_t>(Old + Young)) << "the expiry never began";
    std::cout << "killed with " << MessageFiles("jo").size() - Young << " of " << Old << " expired files still there\n";
    for (int i = 0; i < 500 && services::ReadLiveRecord(Service); ++i)
        std::this_thread::sleep_for(10ms);
    // Restarted with messages kept for ever, so that what the index holds is what the kill left.
    config.SetDword("QuarantineDays", 0);
    const std::int64_t restartedAt = NowNanoseconds();
    ASSERT_EQ(Kvsc({"start", Service}).exitCode, 0);
    ExpectIndexAgrees("jo", restartedAt);
    for (int i = Old; i < Old + Young; ++i)
        EXPECT_TRUE(std::filesystem::exists(folder / (std::to_string(i) + ".tmp"))) << i;
}

} // namespace

namespace {

// A message the service quarantined reads back through the web object byte for byte, and its
// salvage brings it to the mail server intact, lines that start with "." included.
TEST_F(KvserverServiceTest, QuarantinedMailReadsBackThroughTheObjectAndIsSalvagedIntact)
{
    using testsupport::Reply;
    const std::vector<testsupport::PeerConversation> conversations{
        testsupport::PeerConversation{Reply("220 mail.example.com\r\n"), false,
                                      {Reply("250 hi\r\n"), Reply("250 ok\r\n"), Reply("250 ok\r\n"), Reply("221 bye\r\n")}, std::nullopt},
        testsupport::PeerConversation{Reply("220 mail.example.com\r\n"), false, {}, Reply("250 ok\r\n"), true}};
    std::optional<testsupport::ScriptedPeer> peer;
    StartMailService([&] { return MakeMailServer(peer, conversations); });
    ASSERT_TRUE(peer && !HasFatalFailure());
    testsupport::ScriptedPeer& mailServer = *peer;
    // On the wire, dot-stuffed: the lines are ".hidden behind a dot" and ".".
    const std::string wire = "From: <seller@spam.test>\r\nSubject: offer\r\n\r\nBuy cheap pills now\r\n..hidden behind a dot\r\n..\r\nend\r\n";
    ASSERT_TRUE(testsupport::SendMail(port, "seller@spam.test", "jo@example.com", wire));

    const std::filesystem::path folder = prefix.Path() / "drive_c" / "Spam" / "jo" / "jo@example.com";
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    const std::string id = files[0].stem().string();
    std::ifstream in(files[0], std::ios::binary);
    const std::string stored((std::istreambuf_iterator<char>(in)), {});
    ASSERT_EQ(stored, "MAIL FROM:<seller@spam.test>\r\nRCPT TO:<jo@example.com>\r\nDATA\r\n" + wire);

    const auto read = Results("SetCurrentUser jo\nRefresh\nGetHeaderCount\nGetHeadersByNum 1 1\nGetMsg " + id + "\n");
    ASSERT_EQ(read.size(), 5u);
    EXPECT_EQ(read[2]["result"], 1);
    EXPECT_NE(read[3]["result"].get<std::string>().find("offer"), std::string::npos) << read[3];
    EXPECT_EQ(read[4]["result"].get<std::string>(), stored);

    Results("SetCurrentUser jo\nRefresh\nSalvageMsg " + id + "\n");
    mailServer.Stop();
    const auto received = mailServer.Received();
    ASSERT_EQ(received.size(), 2u);
    const std::size_t start = received[1].find("MAIL FROM:");
    ASSERT_NE(start, std::string::npos) << received[1];
    EXPECT_EQ(received[1].substr(start), stored + " \r\n.\r\nQUIT\r\n");
    EXPECT_FALSE(std::filesystem::exists(files[0])) << "salvaged, the message leaves the quarantine";
}

} // namespace
