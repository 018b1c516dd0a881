// ImportMailboxes of a 50,000-row export, beside a bare creation of the same folders, each into a
// fresh quarantine whose root is laid out as the services lay out their folders (setgid, 2770), and
// under the services' umask, as the page host runs the web object.
//
// HostileUpload/N: uploads of N MiB in the shapes meant to hurt (one line without a line end, a
// row of commas, a run of '%' around one "smtp:", rows that name no account), each through
// ImportMailboxes and ImportAddressBook, whose addresses go to a scripted filtering service;
// beside the bare work any import does: the text copied out of its COM string once per method and
// the whole of it handed to the same service in one line. From 1 MiB to 10 MiB the time should grow about
// tenfold (scripts/bench prints the growth), never a hundredfold.
#include "com/Bstr.h"
#include "core/ClassFactory.h"
#include "core/KorvaneEnterprise.h"
#include "registry/Registry.h"
#include "domain/config/ConfigKeyNames.h"
#include "prefix/PrefixModes.h"
#include "net/LineSession.h"
#include "support/ScriptedPeer.h"
#include "support/TempPrefix.h"
#include "text/CodePage.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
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

// The uploads of HostileUpload, `bytes` long each.
std::vector<std::u16string> HostileUploads(std::size_t bytes)
{
    const std::string header = "A,B,Primary Windows NT Account,Email,\r\n";
    std::string noAccounts = header;
    while (noAccounts.size() < bytes)
        noAccounts += "x,..,n,SMTP:a@b.c,\r\n";
    const std::string texts[] = {
        std::string(bytes, 'x'),
        header + std::string(bytes, ',') + "\r\n",
        header + "x,ACC,n," + std::string(bytes / 2, '%') + "smtp:" + std::string(bytes / 2, '%') + ",\r\n",
        noAccounts,
    };
    std::vector<std::u16string> uploads;
    for (const std::string& text : texts)
        uploads.emplace_back(text.begin(), text.end());
    return uploads;
}

// A prefix whose filtering service is a scripted peer that takes every command.
struct HostileSetting {
    HostileSetting()
    {
        using namespace platform::registry;
        Key key, ports;
        Key::Create(RootKey::LocalMachine, korvane::config::KeyPath, Access::ReadWrite, key);
        key.SetString(korvane::config::MailPath, "C:\\Spam\\");
        key.SetString("KorvaneServer", "127.0.0.1");
        Key::Create(RootKey::LocalMachine, "Software\\Korvane\\Platform\\Ports", Access::ReadWrite, ports);
        ports.SetDword("25", service.Port());
        MakeQuarantineRoot(prefix.Path() / "drive_c" / "Spam");
    }

    testsupport::TempPrefix prefix;
    testsupport::ScriptedPeer service{{testsupport::PeerConversation{testsupport::Reply("220 ready\r\n"), false, {},
                                                                      testsupport::Reply("+OK\r\n")}}};
};

void HostileUpload(benchmark::State& state)
{
    const std::vector<std::u16string> uploads = HostileUploads(static_cast<std::size_t>(state.range(0)) << 20);
    for (auto _ : state) {
        state.PauseTiming();
        auto setting = std::make_unique<HostileSetting>();
        ComPtr<IDispatch> dispatch;
        korvane::TheClassFactory().CreateInstance(nullptr, IID_IDispatch, dispatch.Receive());
        auto* object = static_cast<korvane::KorvaneEnterprise*>(static_cast<korvane::IKorvaneEnterprise*>(dispatch.Get()));
        Bstr user(u"jo");
        object->SetCurrentUser(user.Get());
        std::vector<Bstr> inputs(uploads.begin(), uploads.end());
        state.ResumeTiming();
        for (Bstr& input : inputs) {
            BSTR error = nullptr;
            object->ImportMailboxes(input.Get(), Out<BSTR>(&error));
            object->ImportAddressBook(input.Get());
        }
        state.PauseTiming();
        dispatch.Reset();
        setting.reset();
        state.ResumeTiming();
    }
}

void HostileUpload_Baseline(benchmark::State& state)
{
    const std::vector<std::u16string> uploads = HostileUploads(static_cast<std::size_t>(state.range(0)) << 20);
    for (auto _ : state) {
        state.PauseTiming();
        auto setting = std::make_unique<HostileSetting>();
        std::vector<Bstr> inputs(uploads.begin(), uploads.end());
        state.ResumeTiming();
        for (Bstr& input : inputs) {
            const std::u16string_view wide = input.View();
            std::string text;
            for (int method = 0; method < 2; ++method)
                text.assign(wide.begin(), wide.end());
            // One command, as the address book's import sends its addresses joined on one line.
            std::replace_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
            platform::net::Socket socket;
            platform::net::Socket::CreateTcp(socket);
            socket.ConnectToPort(in_addr{htonl(INADDR_LOOPBACK)}, setting->service.Port(), std::chrono::seconds(5));
            std::string reply;
            platform::net::ReadReply(socket, reply, platform::net::ReplySeconds);
            socket.SendAll(text + "\r\n");
            platform::net::ReadReply(socket, reply, platform::net::ReplySeconds);
            benchmark::DoNotOptimize(reply);
        }
        state.PauseTiming();
        setting.reset();
        state.ResumeTiming();
    }
}

BENCHMARK(ImportMailboxes)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(ImportMailboxes_Baseline)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(HostileUpload)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(HostileUpload_Baseline)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
