// The quarantine methods beside bare file-system loops over the same files, in one run:
//   RebuildMessageIndex  ~ a bare readdir loop over the same folders
//   GetHeadersByNum(50)  ~ a bare open, read of 3,069 bytes, close of the same 50 files
//   GetHeaders (10,000)  ~ the same bare loop over 10,000 files
// "Cold" figures start every call with an empty header-line cache (the files in the page cache, as
// for the bare loop); the others read files whose lines the cache holds from the calls before.
#include "com/Bstr.h"
#include "core/ClassFactory.h"
#include "core/KorvaneEnterprise.h"
#include "prefix/Prefix.h"
#include "registry/Registry.h"
#include "domain/config/ConfigKeyNames.h"
#include "domain/quarantine/HeaderCache.h"
#include "support/TempPrefix.h"

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace platform::com;

// Message i goes into folder i % 10. For example, 10,000 messages put 1,000 files in each of the
// ten folders.
constexpr int AddressFolders = 10;

// A prefix with `messages` message files spread over ten address folders of the account "jo".
struct Quarantine {
    explicit Quarantine(int messages)
    {
        using namespace platform::registry;
        Key key;
        Key::Create(RootKey::LocalMachine, korvane::config::KeyPath, Access::ReadWrite, key);
        key.SetString(korvane::config::MailPath, "C:\\Spam\\");
        const auto account = prefix.Path() / "drive_c" / "Spam" / "jo";
        for (int folder = 0; folder < AddressFolders; ++folder) {
            folders.push_back(account / ("user" + std::to_string(folder) + "@example.com"));
            std::filesystem::create_directories(folders.back());
        }
        // SMTP envelope lines, a subject header and 4,000 body bytes make every file longer than
        // the 3,069 bytes that BareReadHead reads.
        const std::string body = "HELO mx\r\nMAIL FROM:<sender@example.org>\r\nRCPT TO:<jo@example.com>\r\nDATA\r\n"
                                 "Subject: A quarantined message\r\n\r\n" + std::string(4000, 'b');
        for (int i = 0; i < messages; ++i) {
            const auto path = folders[static_cast<std::size_t>(i % AddressFolders)] / (std::to_string(i) + ".tmp");
            std::ofstream(path, std::ios::binary) << body;
            // Quarantined an hour ago: the cache keeps no line of a file written in the last moments.
            const struct timespec hourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
            ::utimensat(AT_FDCWD, path.c_str(), hourAgo, 0);
            // Paths are kept in creation order, so files[0] to files[49] are the first 50
            // messages, spread five to a folder.
            files.push_back(path.string());
        }
        // The cache keeps no line of a file changed in the last two seconds (its change time
        // cannot be set back): let the new files settle, as a quarantine's files have.
        std::this_thread::sleep_for(std::chrono::seconds(3));
    }

    // Declared first, so the prefix is constructed before the constructor body writes the registry
    // and files into it, and destroyed after the path lists.
    testsupport::TempPrefix prefix;
    std::vector<std::filesystem::path> folders;
    std::vector<std::string> files;
};

// Keeps one quarantine per message count for the whole run, so each size is built, and its
// three-second settle paid, only once. The benchmarks alternate between 10,000 and 100,000
// messages, so every call points KORVANE_PREFIX at the chosen prefix and refreshes the prefix
// folder.
Quarantine& QuarantineOf(int messages)
{
    static std::map<int, std::unique_ptr<Quarantine>> made;
    // On first use, operator[] inserts an empty pointer, which the next line fills.
    auto& quarantine = made[messages];
    if (!quarantine)
        quarantine = std::make_unique<Quarantine>(messages);
    setenv("KORVANE_PREFIX", quarantine->prefix.Path().c_str(), 1);
    platform::prefix::RefreshPrefixFolder();
    return *quarantine;
}

// Creates the web object and signs in as "jo", the account whose folders Quarantine made. Every
// benchmark creates it after QuarantineOf has selected the prefix.
struct SignedInObject {
    SignedInObject()
    {
        korvane::TheClassFactory().CreateInstance(nullptr, IID_IDispatch, dispatch.Receive());
        object = static_cast<korvane::KorvaneEnterprise*>(static_cast<korvane::IKorvaneEnterprise*>(dispatch.Get()));
        Bstr user(u"jo");
        object->SetCurrentUser(user.Get());
    }
    ComPtr<IDispatch> dispatch;
    korvane::KorvaneEnterprise* object = nullptr;
};

// Reads the first 3,069 bytes of a file, for comparison with reading its headers; the count
// returned by read is kept from being optimised away.
void BareReadHead(const std::string& path)
{
    char buffer[3069];
    const int fd = ::open(path.c_str(), O_RDONLY);
    benchmark::DoNotOptimize(::read(fd, buffer, sizeof buffer));
    ::close(fd);
}

void RebuildMessageIndex(benchmark::State& state)
{
    Quarantine& quarantine = QuarantineOf(static_cast<int>(state.range(0)));
    SignedInObject signedIn;
    for (auto _ : state)
        signedIn.object->Refresh();
    // The index size after the loop shows how many messages Refresh found, so a figure taken over
    // an empty or wrong prefix stands out.
    state.counters["messages"] = static_cast<double>(signedIn.object->MessageIndex().size());
    benchmark::DoNotOptimize(quarantine);
}

void RebuildMessageIndex_Baseline(benchmark::State& state)
{
    Quarantine& quarantine = QuarantineOf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::vector<std::string> paths;
        // The parent of any address folder is the account folder "jo"; it is listed first, as a
        // rebuild must do to find the address folders.
        DIR* account = ::opendir(quarantine.folders[0].parent_path().c_str());
        while (dirent* entry = ::readdir(account))
            benchmark::DoNotOptimize(entry);
        ::closedir(account);
        for (const auto& folder : quarantine.folders) {
            DIR* directory = ::opendir(folder.c_str());
            // The listing includes "." and "..", so each folder yields two more paths than it
            // holds files.
            while (dirent* entry = ::readdir(directory))
                paths.push_back(folder.string() + "/" + entry->d_name);
            ::closedir(directory);
        }
        benchmark::DoNotOptimize(paths);
    }
}

// Reads the header cache's statistics once, after the timing loop, and reports them beside the
// figure.
void CountCache(benchmark::State& state)
{
    const korvane::HeaderCacheCounts counts = korvane::HeaderCacheStatistics();
    state.counters["cache hits"] = static_cast<double>(counts.hits);
    state.counters["cache misses"] = static_cast<double>(counts.misses);
    state.counters["cache KiB"] = static_cast<double>(counts.bytes) / 1024;
}

enum class Cache { Cold, Warm };

void HeadersByNum50(benchmark::State& state, Cache cache)
{
    QuarantineOf(static_cast<int>(state.range(0)));
    SignedInObject signedIn;
    // Refresh builds the message index before timing, and the cache is cleared afterwards, so the
    // warm figure also starts from an empty cache and its first iteration fills it.
    signedIn.object->Refresh();
    korvane::ClearHeaderCache();
    for (auto _ : state) {
        // For a cold run, the cache is cleared with the clock paused, so only the reading and
        // parsing of the files is timed.
        if (cache == Cache::Cold) {
            state.PauseTiming();
            korvane::ClearHeaderCache();
            state.ResumeTiming();
        }
        BSTR headers = nullptr;
        signedIn.object->GetHeadersByNum(1, 50, Out<BSTR>(&headers));
        FreeBstr(headers);
    }
    CountCache(state);
}

void GetHeadersByNum50(benchmark::State& state) { HeadersByNum50(state, Cache::Warm); }
void GetHeadersByNum50Cold(benchmark::State& state) { HeadersByNum50(state, Cache::Cold); }

void BareHeadsOf50(benchmark::State& state)
{
    Quarantine& quarantine = QuarantineOf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // Reads the first 50 files written, the same count that GetHeadersByNum is asked for.
        for (std::size_t i = 0; i < 50; ++i)
            BareReadHead(quarantine.files[i]);
    }
}

// Both baselines do the same work; they have separate names so each figure has a baseline of its
// own in the report.
void GetHeadersByNum50_Baseline(benchmark::State& state) { BareHeadsOf50(state); }
void GetHeadersByNum50Cold_Baseline(benchmark::State& state) { BareHeadsOf50(state); }

// Follows the same steps as HeadersByNum50, but GetHeaders covers every message instead of 50.
void Headers(benchmark::State& state, Cache cache)
{
    QuarantineOf(static_cast<int>(state.range(0)));
    SignedInObject signedIn;
    signedIn.object->Refresh();
    korvane::ClearHeaderCache();
    for (auto _ : state) {
        if (cache == Cache::Cold) {
            state.PauseTiming();
            korvane::ClearHeaderCache();
            state.ResumeTiming();
        }
        BSTR headers = nullptr;
        signedIn.object->GetHeaders(Out<BSTR>(&headers));
        FreeBstr(headers);
    }
    CountCache(state);
}

void GetHeaders(benchmark::State& state) { Headers(state, Cache::Warm); }
void GetHeadersCold(benchmark::State& state) { Headers(state, Cache::Cold); }

void BareHeadsOfAll(benchmark::State& state)
{
    Quarantine& quarantine = QuarantineOf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // Reads every message file, 10,000 of them at the only size registered for GetHeaders.
        for (const std::string& file : quarantine.files)
            BareReadHead(file);
    }
}

void GetHeaders_Baseline(benchmark::State& state) { BareHeadsOfAll(state); }
void GetHeadersCold_Baseline(benchmark::State& state) { BareHeadsOfAll(state); }

// The argument is the message count; 100,000 builds a second quarantine the first time it is used.
BENCHMARK(RebuildMessageIndex)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(RebuildMessageIndex_Baseline)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(GetHeadersByNum50)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(GetHeadersByNum50_Baseline)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(GetHeadersByNum50Cold)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(GetHeadersByNum50Cold_Baseline)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(GetHeaders)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(GetHeaders_Baseline)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(GetHeadersCold)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(GetHeadersCold_Baseline)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
