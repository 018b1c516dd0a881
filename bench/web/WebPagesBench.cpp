// The site's quarantine page for one account of 100,000 and of 1,000,000 messages, 50 lines a
// page, fetched through kvweb's nginx and page host over loopback by a signed-in session: the
// first page sorted by each column and a searched page, cold (the first page the page host serves,
// with the index's file dropped from the system's cache) and warm. Each against its floor: reading
// the same 50 messages' header lines from their files, bare (cold: those files dropped from the
// cache first). The page host's peak memory rides along as a counter, and one figure times how
// long a message the service quarantines takes to show on the page.
//
// The quarantine and its index are made once per size into the build folder (bench-data/) and
// kept for later runs: each figure runs in a process of its own, whose prefix reaches them through
// a drive of its own. Run by hand (scripts/bench).
#include "KeepAliveClient.h"
#include "web/SiteFixture.h"

#include "index/QuarantineIndex.h"
#include "mail/QuarantineWriter.h"

#include "domain/config/SiteSettings.h"
#include "domain/quarantine/HeaderLine.h"
#include "domain/quarantineindex/IndexReader.h"
#include "files/Drives.h"
#include "prefix/Prefix.h"
#include "registry/Registry.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <iostream>
#include <regex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
namespace qi = korvane::quarantineindex;
using namespace platform;
using namespace std::chrono_literals;

namespace {

constexpr int AddressFolders = 10;
constexpr int Senders = 997;
constexpr int PageLines = 50;
constexpr const char* DriveRoot = "Q:\\Spam\\";
// The goals: a page within 3x of reading its own lines bare, the page host under 64 MiB, a new
// message on the page within a second.
constexpr double GoalRatio = 3;
constexpr double GoalPageHostMiB = 64;
constexpr double GoalShownMs = 1000;

struct PageKind {
    const char* query;
    qi::SortColumn sort;
    bool descending;
    const char* search;
};

const PageKind ByDate{"sort=date&dir=desc&page=1", qi::SortColumn::Date, true, ""};
const PageKind BySender{"sort=sender&dir=asc&page=1", qi::SortColumn::Sender, false, ""};
const PageKind BySubject{"sort=subject&dir=asc&page=1", qi::SortColumn::Subject, false, ""};
// Matches sender12 and sender120 to sender129: about 1% of the messages, well over a page.
const PageKind Searched{"q=sender12&page=1", qi::SortColumn::Date, true, "sender12"};

fs::path DataFolder(int messages) { return fs::path(BENCH_DATA_FOLDER) / ("web-pages-" + std::to_string(messages)); }

void DropFromCache(const fs::path& file)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

// Sets MailPath to the drive Q: that reaches `data` (its Spam folder is the quarantine).
void UseDataDrive(const fs::path& prefixFolder, const fs::path& data)
{
    platform::files::EnsureDrives();
    std::error_code ignored;
    fs::remove(prefixFolder / "dosdevices" / "q:", ignored);
    fs::create_directory_symlink(data, prefixFolder / "dosdevices" / "q:");
    registry::Key config;
    registry::Key::Create(registry::RootKey::LocalMachine, "System\\CurrentControlSet\\Services\\Korvane Enterprise",
                          registry::Access::ReadWrite, config);
    config.SetString("MailPath", DriveRoot);
}

// The quarantine of jo with `messages` files and its index, made once.
bool MakeData(int messages)
{
    const fs::path data = DataFolder(messages);
    if (fs::exists(data / "complete"))
        return true;
    std::cerr << "making " << messages << " messages and their index in " << data << " (once)\n";
    // What an interrupted run left is written over, not removed first: removing a million files
    // takes far longer than writing them.
    const fs::path account = data / "Spam" / "jo";
    const std::time_t now = ::time(nullptr);
    for (int folder = 0; folder < AddressFolders; ++folder)
        fs::create_directories(account / ("user" + std::to_string(folder) + "@example.com"));
    for (int i = 0; i < messages; ++i) {
        const fs::path path = account / ("user" + std::to_string(i % AddressFolders) + "@example.com") / (std::to_string(i) + ".tmp");
        const std::string sender = "sender" + std::to_string(i % Senders) + "@example.org";
        std::ofstream(path, std::ios::binary) << "HELO mx\r\nMAIL FROM:<" << sender << ">\r\nRCPT TO:<jo@example.com>\r\nDATA\r\n"
                                              << "From: " << sender << "\r\nSubject: Offer number " << i << "\r\n\r\n"
                                              << std::string(600, 'b') << "\r\n";
        // Quarantined over the past days, a few seconds apart.
        const struct timespec when[2] = {{now - 3600 - i, 0}, {now - 3600 - i, 0}};
        ::utimensat(AT_FDCWD, path.c_str(), when, 0);
    }
    // The index, made by the service's own keeper from the files, in a prefix that reaches them
    // through the same drive as every figure's.
    testsupport::TempPrefix builder;
    platform::prefix::RefreshPrefixFolder();
    UseDataDrive(builder.Path(), data);
    {
        kvserver::QuarantineIndex index({builder.Path() / "quarantine-index.db"});
        index.Start();
        for (;;) {
            std::this_thread::sleep_for(1s);
            auto reader = qi::IndexReader::Open(builder.Path() / "quarantine-index.db");
            if (reader && reader->State() && reader->State()->ready)
                break;
        }
        index.Stop();
    }
    {
        std::string problem;
        auto db = qi::Database::Open(builder.Path() / "quarantine-index.db", qi::Database::Mode::Write, problem);
        if (!db || db->Execute("PRAGMA wal_checkpoint(TRUNCATE)") != 0)
            return false;
    }
    for (const char* suffix : {"", "-wal", "-shm"})
        fs::copy_file(builder.Path() / (std::string("quarantine-index.db") + suffix), data / (std::string("quarantine-index.db") + suffix),
                      fs::copy_options::overwrite_existing);
    std::ofstream(data / "complete") << messages << "\n";
    return true;
}

// kvweb with nginx and the page module, the POP3 peer that signs jo in, and jo's quarantine of
// one size with its index, in a prefix that goes when the run ends.
class WebPagesEnvironment : public SiteFixture {
public:
    explicit WebPagesEnvironment(int messages) : messages_(messages) {}

    // `writable`: the index is copied (the service writes it) rather than linked.
    bool Start(bool writable)
    {
        SetUp();
        if (HasFailure())
            return false;
        registry::Key config;
        registry::Key::Create(registry::RootKey::LocalMachine, "System\\CurrentControlSet\\Services\\Korvane Enterprise",
                              registry::Access::ReadWrite, config);
        config.SetDword(korvane::config::SitePageSize, PageLines);
        UseDataDrive(prefix.Path(), DataFolder(messages_));
        for (const char* suffix : {"", "-wal", "-shm"}) {
            const fs::path from = DataFolder(messages_) / (std::string("quarantine-index.db") + suffix);
            const fs::path to = IndexFile().string() + suffix;
            if (writable)
                fs::copy_file(from, to, fs::copy_options::overwrite_existing);
            else
                fs::create_hard_link(from, to);
            ShareIndexFile(to);
        }
        StartKvweb();
        return !HasFailure();
    }

    void Stop() { TearDown(); }

    fs::path IndexFile() const { return prefix.Path() / "quarantine-index.db"; }

    // Signs jo in through the sign-in form; the session's cookie, or empty.
    std::string SignIn() const
    {
        const std::string jar = (prefix.Path() / "cookies").string();
        const HttpAnswer form = Get("/korvane/login", {"-c", jar});
        static const std::regex csrfField("name=\"csrf\" value=\"([0-9a-f]+)\"");
        std::smatch match;
        if (!std::regex_search(form.body, match, csrfField))
            return {};
        const HttpAnswer signedIn =
            Get("/korvane/login", {"-b", jar, "-c", jar, "--data", "csrf=" + match[1].str() + "&user=jo&password=secret"});
        if (signedIn.status != 303 || signedIn.headers.find("/korvane/quarantine") == std::string::npos)
            return {};
        std::ifstream cookies(jar);
        std::string line;
        while (std::getline(cookies, line)) {
            const std::size_t name = line.find("\tkvsession\t");
            if (name != std::string::npos)
                return "kvsession=" + line.substr(name + 11);
        }
        return {};
    }

    // The page host's peak resident memory so far, in MiB; 0 when it cannot be found.
    double PageHostPeakMiB() const
    {
        for (const auto& entry : fs::directory_iterator("/proc")) {
            // Processes only: some other entries hold a folder named "stat" (/proc/net/stat).
            const std::string pid = entry.path().filename();
            if (pid.find_first_not_of("0123456789") != std::string::npos)
                continue;
            std::ifstream stat(entry.path() / "stat");
            std::string text((std::istreambuf_iterator<char>(stat)), {});
            const std::size_t open = text.find('('), close = text.rfind(')');
            if (open == std::string::npos || close == std::string::npos || text.substr(open + 1, close - open - 1) != "kvpagehost")
                continue;
            std::istringstream rest(text.substr(close + 2));
            char state = 0;
            pid_t parent = 0;
            rest >> state >> parent;
            if (parent != kvweb)
                continue;
            std::ifstream status(entry.path() / "status");
            for (std::string line; std::getline(status, line);)
                if (line.rfind("VmHWM:", 0) == 0)
                    return std::stod(line.substr(6)) / 1024;
        }
        return 0;
    }

    std::uint16_t Port() const { return httpPort; }
    std::string Log() const { return EventLog(); }
    int Messages() const { return messages_; }

private:
    void TestBody() override {}

    // Group-readable by the page host, as the service leaves it.
    void ShareIndexFile(const fs::path& file) const
    {
        if (::geteuid() == 0 && !webAccount.empty())
            if (const struct group* group = ::getgrnam((webAccount + "g").c_str()))
                ::chown(file.c_str(), 0, group->gr_gid);
        ::chmod(file.c_str(), 0640);
    }

    int messages_;
};

WebPagesEnvironment* environment = nullptr;

// Every figure names its size; a process serves one size (scripts/bench runs each figure alone).
bool OfThisSize(benchmark::State& state)
{
    if (state.range(0) == environment->Messages())
        return true;
    state.SkipWithError("one size per process: run each figure alone (scripts/bench does)");
    return false;
}

void PageHostCounters(benchmark::State& state)
{
    state.counters["pagehost_peak_MiB"] = environment->PageHostPeakMiB();
    state.counters["goal_pagehost_peak_MiB"] = GoalPageHostMiB;
}

// Signs in, then fetches the page: the first fetch is the cold one (the page host has served
// nothing yet and the index is out of the system's cache).
void Page(benchmark::State& state, const PageKind& kind, bool cold)
{
    if (!OfThisSize(state))
        return;
    const std::string session = environment->SignIn();
    if (session.empty()) {
        state.SkipWithError("jo could not sign in");
        return;
    }
    KeepAliveClient client(environment->Port(), "Cookie: " + session + "\r\n");
    const std::string path = std::string("/korvane/quarantine?") + kind.query;
    if (cold) {
        for (const char* suffix : {"", "-wal"})
            DropFromCache(environment->IndexFile().string() + suffix);
    } else if (!client.Get(path)) {
        state.SkipWithError(("no quarantine page: " + client.Last()).c_str());
        return;
    }
    for (auto _ : state)
        if (!client.Get(path) || client.Body().find("class=\"sender\"") == std::string::npos) {
            state.SkipWithError(("no quarantine page: " + client.Last()).c_str());
            break;
        }
    std::size_t lines = 0;
    for (std::size_t at = 0; (at = client.Body().find("<td class=\"sender\"", at)) != std::string::npos; ++at)
        ++lines;
    state.counters["lines"] = static_cast<double>(lines);
    state.counters["goal_ratio"] = GoalRatio;
    PageHostCounters(state);
}

// The floor: the header lines of the 50 messages that page shows, each read from its file bare
// (open, the head read, closed, the line made).
void Floor(benchmark::State& state, const PageKind& kind, bool cold)
{
    if (!OfThisSize(state))
        return;
    auto index = qi::IndexReader::Open(DataFolder(environment->Messages()) / "quarantine-index.db");
    if (!index) {
        state.SkipWithError("no index");
        return;
    }
    qi::PageQuery query;
    query.account = "jo";
    query.search = kind.search;
    query.sort = kind.sort;
    query.descending = kind.descending;
    query.pageSize = PageLines;
    std::vector<fs::path> files;
    for (const qi::IndexedLine& line : index->Page(query).lines)
        files.push_back(DataFolder(environment->Messages()) / "Spam" / "jo" / line.address / (line.messageId + ".tmp"));
    std::size_t bytes = 0;
    const auto readAll = [&] {
        std::string lines;
        for (const fs::path& file : files) {
            const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
            char head[korvane::MessageHeadBytes];
            const ssize_t got = fd >= 0 ? ::read(fd, head, sizeof head) : -1;
            struct stat status {};
            ::fstat(fd, &status);
            ::close(fd);
            const korvane::MessageHead fields = korvane::HeaderFieldsOf(std::string_view(head, got > 0 ? static_cast<std::size_t>(got) : 0));
            lines += korvane::FormatHeaderLine(fields.sender, file.parent_path().filename().string(), fields.subject,
                                               file.stem().string(),
                                               korvane::FormatHeaderDate(std::chrono::system_clock::from_time_t(status.st_mtim.tv_sec)));
        }
        bytes = lines.size();
    };
    if (cold)
        for (const fs::path& file : files)
            DropFromCache(file);
    else
        readAll();
    for (auto _ : state)
        readAll();
    state.counters["lines"] = static_cast<double>(files.size());
    if (bytes == 0)
        state.SkipWithError("no header lines");
}

// A message the service quarantines, until the page (by date, newest first) shows it.
void Shown(benchmark::State& state)
{
    if (!OfThisSize(state))
        return;
    kvserver::QuarantineIndex index({environment->IndexFile()});
    const kvserver::ActiveQuarantineIndex active(index);
    index.Start();
    const std::string session = environment->SignIn();
    KeepAliveClient client(environment->Port(), "Cookie: " + session + "\r\n");
    const std::string path = std::string("/korvane/quarantine?") + ByDate.query;
    int n = 0;
    std::vector<std::string> written;
    for (auto _ : state) {
        const std::string subject = "Arrived just now " + std::to_string(++n) + " " + std::to_string(::getpid());
        const auto id = kvserver::QuarantineMessage(DriveRoot, {"jo", "user0@example.com"}, "new@example.org", "jo@example.com",
                                                    "Subject: " + subject + "\r\n\r\nbuy\r\n");
        if (!id) {
            state.SkipWithError("the message could not be quarantined");
            break;
        }
        written.push_back(*id);
        while (client.Get(path) && client.Body().find(subject) == std::string::npos)
            ;
        if (client.Body().find(subject) == std::string::npos) {
            state.SkipWithError(("no quarantine page: " + client.Last()).c_str());
            break;
        }
    }
    index.Stop();
    // The kept quarantine stays as it was made.
    for (const std::string& id : written)
        fs::remove(DataFolder(environment->Messages()) / "Spam" / "jo" / "user0@example.com" / (id + ".tmp"));
    state.counters["goal_ms"] = GoalShownMs;
    PageHostCounters(state);
}

// Its baseline: one fetch of that page.
void OnePage(benchmark::State& state)
{
    if (!OfThisSize(state))
        return;
    const std::string session = environment->SignIn();
    KeepAliveClient client(environment->Port(), "Cookie: " + session + "\r\n");
    const std::string path = std::string("/korvane/quarantine?") + ByDate.query;
    client.Get(path);
    for (auto _ : state)
        if (!client.Get(path)) {
            state.SkipWithError(("no quarantine page: " + client.Last()).c_str());
            break;
        }
}

#define PAGE_FIGURES(Name, Kind)                                                                                        \
    void Name##Cold(benchmark::State& state) { Page(state, Kind, true); }                                              \
    void Name##Cold_Baseline(benchmark::State& state) { Floor(state, Kind, true); }                                    \
    void Name(benchmark::State& state) { Page(state, Kind, false); }                                                   \
    void Name##_Baseline(benchmark::State& state) { Floor(state, Kind, false); }                                       \
    BENCHMARK(Name##Cold)->Arg(100000)->Arg(1000000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);     \
    BENCHMARK(Name##Cold_Baseline)->Arg(100000)->Arg(1000000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond); \
    BENCHMARK(Name)->Arg(100000)->Arg(1000000)->MinTime(3)->UseRealTime()->Unit(benchmark::kMillisecond);              \
    BENCHMARK(Name##_Baseline)->Arg(100000)->Arg(1000000)->MinTime(3)->UseRealTime()->Unit(benchmark::kMillisecond);

PAGE_FIGURES(PageByDate, ByDate)
PAGE_FIGURES(PageBySender, BySender)
PAGE_FIGURES(PageBySubject, BySubject)
PAGE_FIGURES(SearchedPage, Searched)

void MessageShownOnPage(benchmark::State& state) { Shown(state); }
void MessageShownOnPage_Baseline(benchmark::State& state) { OnePage(state); }
BENCHMARK(MessageShownOnPage)->Arg(100000)->Arg(1000000)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(MessageShownOnPage_Baseline)->Arg(100000)->Arg(1000000)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

// The size a process's figures ask for: every figure of this program carries it as its argument.
int SizeAsked(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const std::size_t slash = argument.find('/');
        if (argument.rfind("--benchmark_filter=", 0) == 0 && slash != std::string::npos)
            return std::atoi(argument.c_str() + slash + 1);
    }
    return 100000;
}

bool Asks(int argc, char** argv, const char* what)
{
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).find(what) != std::string::npos)
            return true;
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    const bool listOnly = Asks(argc, argv, "--benchmark_list_tests");
    const int messages = SizeAsked(argc, argv);
    const bool writes = Asks(argc, argv, "MessageShownOnPage/") && !Asks(argc, argv, "_Baseline");
    benchmark::Initialize(&argc, argv);
    if (listOnly) {
        benchmark::RunSpecifiedBenchmarks();
        return 0;
    }
    if (!MakeData(messages)) {
        std::cerr << "the quarantine and its index could not be made\n";
        return 1;
    }
    int status = 0;
    {
        WebPagesEnvironment web(messages);
        environment = &web;
        if (web.Start(writes)) {
            platform::prefix::RefreshPrefixFolder();
            benchmark::RunSpecifiedBenchmarks();
        } else {
            std::cerr << "the site did not come up\n" << web.Log();
            status = 1;
        }
        web.Stop();
        environment = nullptr;
    }
    benchmark::Shutdown();
    return status;
}
