// GetBodyFilters on a wordlist.txt of 100,000 sorted filters, beside a bare line-by-line read of
// the same file in the same run.
#include "com/Bstr.h"
#include "core/ClassFactory.h"
#include "core/KorvaneEnterprise.h"
#include "registry/Registry.h"
#include "domain/config/ConfigKeyNames.h"
#include "domain/lists/WordList.h"
#include "support/TempPrefix.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

namespace {

using namespace platform::com;

// Each filter is "filter" plus seven zero-padded digits, so lexical order equals numeric order for
// every index up to 99,999 and each line is 13 characters long.
constexpr int Filters = 100000;

// Built once and shared by both benchmarks through File(): the registry values and the word list
// exist before either benchmark runs, and they stay in place for the whole run.
struct FilterFile {
    FilterFile()
    {
        using namespace platform::registry;
        Key key;
        Key::Create(RootKey::LocalMachine, korvane::config::KeyPath, Access::ReadWrite, key);
        key.SetString(korvane::config::MailPath, "C:\\Spam\\");
        key.SetString(korvane::config::ProgramPath, "C:\\Korvane\\");
        const auto folder = prefix.Path() / "drive_c" / "Korvane";
        std::filesystem::create_directories(folder);
        std::vector<std::string> body;
        char filter[32];
        for (int i = 0; i < Filters; ++i) {
            // For example, i = 42 gives "filter0000042", 13 characters plus the terminator, well
            // inside the 32-byte buffer.
            std::snprintf(filter, sizeof filter, "filter%07d", i); // sorted, as such files often are
            body.emplace_back(filter);
        }
        path = (folder / "wordlist.txt").string();
        std::ofstream(path, std::ios::binary) << korvane::FormatWordList({}, body);
    }
    testsupport::TempPrefix prefix;
    std::string path;
};

// The function-local static builds the file on the first call and keeps it until the process
// exits, so both benchmarks read the same file.
FilterFile& File()
{
    static FilterFile file;
    return file;
}

void GetBodyFilters(benchmark::State& state)
{
    // Called before the object is created, so the registry values and the word list are in place
    // when the object first looks for them.
    File();
    ComPtr<IDispatch> dispatch;
    korvane::TheClassFactory().CreateInstance(nullptr, IID_IDispatch, dispatch.Receive());
    // The two casts reach the concrete class through the IKorvaneEnterprise interface; `dispatch`
    // keeps ownership for the whole benchmark.
    auto* object = static_cast<korvane::KorvaneEnterprise*>(static_cast<korvane::IKorvaneEnterprise*>(dispatch.Get()));
    Bstr admin(u"admin");
    object->SetCurrentUser(admin.Get());
    for (auto _ : state) {
        BSTR filters = nullptr;
        // Each iteration receives a new string and frees it at once, so allocations do not pile up
        // from one iteration to the next.
        object->GetBodyFilters(Out<BSTR>(&filters));
        benchmark::DoNotOptimize(filters);
        FreeBstr(filters);
    }
}

void GetBodyFilters_Baseline(benchmark::State& state)
{
    const FilterFile& file = File();
    for (auto _ : state) {
        // The file is opened inside the loop, so the bare read pays for opening it just as the
        // method does.
        std::ifstream in(file.path, std::ios::binary);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(std::move(line));
        benchmark::DoNotOptimize(lines);
    }
}

BENCHMARK(GetBodyFilters)->Unit(benchmark::kMillisecond);
BENCHMARK(GetBodyFilters_Baseline)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
