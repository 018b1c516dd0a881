// ImportMailboxes of a 50,000-row export, beside a bare creation of the same folders, each into a
// fresh quarantine whose root is laid out as the services lay out their folders (setgid, 2770), and
// under the services' umask, as the page host runs the web object.
#include "com/Bstr.h"
#include "core/ClassFactory.h"
#include "core/KorvaneEnterprise.h"
#include "registry/Registry.h"
#include "domain/config/ConfigKeyNames.h"
#include "prefix/PrefixModes.h"
#include "support/TempPrefix.h"
#include "text/CodePage.h"

#include <benchmark/benchmark.h>
#include <filesystem>
#include <sys/stat.h>

namespace {

using namespace platform::com;

constexpr int Rows = 50000;

[[maybe_unused]] const mode_t ServiceMask = ::umask(platform::prefix::ServiceUmask);

void MakeQuarantineRoot(const std::filesystem::path& root)
{
    std::filesystem::create_directories(root);
    platform::prefix::ApplySharedMode(root, platform::prefix::SharedFolderMode);
}

std::string Export()
{
    std::string text = "Obj-Class,First,Last,Display,Alias,Directory Name,Primary Windows NT Account,E-mail Addresses,\r\n";
    for (int i = 0; i < Rows; ++i) {
        const std::string id = "user" + std::to_string(i);
        text += "Mailbox,F,L,D,A," + id + ",DOMAIN\\" + id + ",SMTP:" + id + "@example.com%smtp:" + id + ".alias@example.com,\r\n";
    }
    return text;
}

void ImportMailboxes(benchmark::State& state)
{
    const std::u16string text = platform::AnsiToUtf16(Export());
    for (auto _ : state) {
        state.PauseTiming();
        auto prefix = std::make_unique<testsupport::TempPrefix>();
        using namespace platform::registry;
        Key key;
        Key::Create(RootKey::LocalMachine, korvane::config::KeyPath, Access::ReadWrite, key);
        key.SetString(korvane::config::MailPath, "C:\\Spam\\");
        MakeQuarantineRoot(prefix->Path() / "drive_c" / "Spam");
        ComPtr<IDispatch> dispatch;
        korvane::TheClassFactory().CreateInstance(nullptr, IID_IDispatch, dispatch.Receive());
        auto* object = static_cast<korvane::KorvaneEnterprise*>(static_cast<korvane::IKorvaneEnterprise*>(dispatch.Get()));
        Bstr input(text);
        state.ResumeTiming();
        BSTR error = nullptr;
        object->ImportMailboxes(input.Get(), Out<BSTR>(&error));
        state.PauseTiming();
        dispatch.Reset();
        prefix.reset();
        state.ResumeTiming();
    }
}

void ImportMailboxes_Baseline(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto prefix = std::make_unique<testsupport::TempPrefix>();
        const std::string spam = (prefix->Path() / "Spam").string();
        MakeQuarantineRoot(spam);
        state.ResumeTiming();
        for (int i = 0; i < Rows; ++i) {
            const std::string account = spam + "/user" + std::to_string(i);
            ::mkdir(account.c_str(), 0777);
            ::mkdir((account + "/user" + std::to_string(i) + "@example.com").c_str(), 0777);
            ::mkdir((account + "/user" + std::to_string(i) + ".alias@example.com").c_str(), 0777);
        }
        state.PauseTiming();
        prefix.reset();
        state.ResumeTiming();
    }
}

BENCHMARK(ImportMailboxes)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(ImportMailboxes_Baseline)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

BENCHMARK_MAIN();
