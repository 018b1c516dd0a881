// The site's quarantine page for an account of 100,000 messages, 50 lines a page, fetched through
// kvweb's nginx and page host over loopback by a signed-in session, against the web object's
// GetHeaders for the same account in this process (a fresh instance each time, as the page host
// makes one per request). "Cold" is the first page after sign-in: the page host's header-line
// cache is empty, and the baseline starts from an emptied cache too. Run by hand.
#include "KeepAliveClient.h"
#include "web/SiteFixture.h"

#include "com/Bstr.h"
#include "core/ClassFactory.h"
#include "core/KorvaneEnterprise.h"
#include "domain/config/SiteSettings.h"
#include "domain/quarantine/HeaderCache.h"
#include "prefix/Prefix.h"
#include "registry/Registry.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <regex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace platform;

namespace {

constexpr int Messages = 100000;
constexpr int AddressFolders = 10;
constexpr int Senders = 997;
const std::string SortedPage = "/korvane/quarantine?sort=sender&dir=asc&page=1";
// Matches sender12, sender120 to sender129 and sender1200 and on: well over a page.
const std::string SearchedPage = "/korvane/quarantine?q=sender12&page=1";

// kvweb with nginx and the page module, the quarantine of "jo" and the POP3 peer that signs jo in,
// all in one prefix that goes when the run ends.
class WebPagesEnvironment : public SiteFixture {
public:
    bool Start()
    {
        SetUp();
        if (HasFailure())
            return false;
        registry::Key config;
        registry::Key::Create(registry::RootKey::LocalMachine, "System\\CurrentControlSet\\Services\\Korvane Enterprise",
                              registry::Access::ReadWrite, config);
        config.SetDword(korvane::config::SitePageSize, 50);
        LayOutQuarantine();
        if (HasFailure())
            return false;
        StartKvweb();
        return !HasFailure();
    }

    void Stop() { TearDown(); }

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

    std::uint16_t Port() const { return httpPort; }
    std::string Log() const { return EventLog(); }

private:
    void TestBody() override {}

    void LayOutQuarantine()
    {
        const fs::path account = LinuxPathOf("C:\\Spam\\jo");
        const std::time_t now = ::time(nullptr);
        for (int folder = 0; folder < AddressFolders; ++folder)
            fs::create_directories(account / ("user" + std::to_string(folder) + "@example.com"));
        for (int i = 0; i < Messages; ++i) {
            const fs::path path = account / ("user" + std::to_string(i % AddressFolders) + "@example.com") / (std::to_string(i) + ".tmp");
            const std::string sender = "sender" + std::to_string(i % Senders) + "@example.org";
            std::ofstream(path, std::ios::binary) << "HELO mx\r\nMAIL FROM:<" << sender << ">\r\nRCPT TO:<jo@example.com>\r\nDATA\r\n"
                                                  << "From: " << sender << "\r\nSubject: Offer number " << i << "\r\n\r\n"
                                                  << std::string(600, 'b') << "\r\n";
            // Quarantined over the last days: the cache keeps no line of a file written in the last moments.
            const struct timespec when[2] = {{now - 3600 - i, 0}, {now - 3600 - i, 0}};
            ::utimensat(AT_FDCWD, path.c_str(), when, 0);
        }
        ShareWithWebAccount(LinuxPathOf("C:\\Spam"));
        // The cache keeps no line of a file changed in the last two seconds (its change time
        // cannot be set back): let the new files settle, as a quarantine's files have.
        std::this_thread::sleep_for(std::chrono::seconds(3));
    }
};

WebPagesEnvironment* environment = nullptr;
std::string session;

// Signs in before the first page: the first page after sign-in is the cold one.
void Pages(benchmark::State& state, const std::string& path, bool signInFirst)
{
    if (signInFirst || session.empty())
        session = environment->SignIn();
    if (session.empty()) {
        state.SkipWithError("jo could not sign in");
        return;
    }
    KeepAliveClient client(environment->Port(), "Cookie: " + session + "\r\n");
    // A warm figure starts from a filled cache, whether or not a figure ran before it in this process.
    if (!signInFirst && !client.Get(path)) {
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
}

void ObjectHeaders(benchmark::State& state, bool cold)
{
    using namespace platform::com;
    std::size_t length = 0;
    const auto headersOfJo = [&] {
        ComPtr<IDispatch> dispatch;
        korvane::TheClassFactory().CreateInstance(nullptr, IID_IDispatch, dispatch.Receive());
        auto* object = static_cast<korvane::KorvaneEnterprise*>(static_cast<korvane::IKorvaneEnterprise*>(dispatch.Get()));
        Bstr user(u"jo");
        object->SetCurrentUser(user.Get());
        BSTR headers = nullptr;
        object->GetHeaders(Out<BSTR>(&headers));
        length = headers ? BstrLength(headers) : 0;
        FreeBstr(headers);
    };
    if (cold)
        korvane::ClearHeaderCache();
    else
        headersOfJo();
    for (auto _ : state)
        headersOfJo();
    if (length == 0)
        state.SkipWithError("GetHeaders gave nothing");
    const korvane::HeaderCacheCounts counts = korvane::HeaderCacheStatistics();
    state.counters["cache hits"] = static_cast<double>(counts.hits);
    state.counters["cache misses"] = static_cast<double>(counts.misses);
}

// The cold pair runs first: nothing has asked the page host for a page yet.
void FirstSortedPageAfterSignIn(benchmark::State& state) { Pages(state, SortedPage, true); }
void FirstSortedPageAfterSignIn_Baseline(benchmark::State& state) { ObjectHeaders(state, true); }
void SortedPage50(benchmark::State& state) { Pages(state, SortedPage, false); }
void SortedPage50_Baseline(benchmark::State& state) { ObjectHeaders(state, false); }
void SearchedPage50(benchmark::State& state) { Pages(state, SearchedPage, false); }
void SearchedPage50_Baseline(benchmark::State& state) { ObjectHeaders(state, false); }

BENCHMARK(FirstSortedPageAfterSignIn)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(FirstSortedPageAfterSignIn_Baseline)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(SortedPage50)->MinTime(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(SortedPage50_Baseline)->MinTime(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(SearchedPage50)->MinTime(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(SearchedPage50_Baseline)->MinTime(5)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    bool listOnly = false;
    for (int i = 1; i < argc; ++i)
        listOnly = listOnly || std::string(argv[i]).rfind("--benchmark_list_tests", 0) == 0;
    benchmark::Initialize(&argc, argv);
    if (listOnly) {
        benchmark::RunSpecifiedBenchmarks();
        return 0;
    }
    int status = 0;
    {
        WebPagesEnvironment web;
        environment = &web;
        if (web.Start()) {
            // The baseline reads the same prefix as the page host.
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
