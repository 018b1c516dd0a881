// Messages per second through the filtering service's mail side (SMTP in, spool flushed, relay
// out) to a loopback SMTP sink; its baseline sends the same messages straight to the sink.
#include "CommandServer.h"
#include "mail/MailDelivery.h"
#include "mail/MailSpool.h"
#include "domain/config/ConfigKeyNames.h"
#include "net/LineSession.h"
#include "registry/Registry.h"
#include "support/SmtpSink.h"
#include "support/TempPrefix.h"

#include <arpa/inet.h>
#include <atomic>
#include <benchmark/benchmark.h>
#include <thread>

using namespace platform;
using namespace std::chrono_literals;

namespace {

// Starts with an 18-byte header and blank line, then appends 78-byte lines until the size reaches
// `bytes`. For example, 1024 gives 18 + 13 × 78 = 1,032 bytes, so the result can be up to 77 bytes
// over.
std::string Body(std::size_t bytes)
{
    std::string body = "Subject: bench\r\n\r\n";
    const std::string line = std::string(76, 'x') + "\r\n";
    while (body.size() < bytes)
        body += line;
    return body;
}

// Sends `clients` x `each` messages at `port` from parallel clients.
void Flood(std::uint16_t port, int clients, int each, const std::string& body)
{
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&] {
            for (int i = 0; i < each; ++i)
                testsupport::SendMail(port, "bench@sender.test", "jo@example.com", body);
        });
    // Flood returns only after every SendMail call on every thread has returned, so its duration
    // covers all the sends.
    for (auto& thread : threads)
        thread.join();
}

// Until the sink has `target` messages, or 30 s passed without one more: a bench that loses
// messages says so rather than hanging.
bool WaitFor(const testsupport::SmtpSink& sink, long target)
{
    // The 30-second limit restarts whenever the count moves. A sink that is slow but still gaining
    // messages is waited for; only one that stalls makes this return false.
    long seen = sink.Count();
    auto last = std::chrono::steady_clock::now();
    while (seen < target) {
        std::this_thread::sleep_for(1ms);
        if (const long now = sink.Count(); now != seen) {
            seen = now;
            last = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - last > 30s) {
            return false;
        }
    }
    return true;
}

// The same floods go straight to the sink with no server in between, so the figure is a floor for
// MailThroughput.
void MailThroughput_Baseline(benchmark::State& state)
{
    const std::string body = Body(static_cast<std::size_t>(state.range(0)));
    const int clients = static_cast<int>(state.range(1));
    testsupport::SmtpSink sink;
    // The sink's count only grows, so the target is cumulative. For example, 20 clients add 100 to
    // it on each iteration.
    long messages = 0;
    for (auto _ : state) {
        Flood(sink.Port(), clients, 5, body);
        messages += clients * 5;
        if (!WaitFor(sink, messages)) {
            state.SkipWithError("the sink is missing messages");
            break;
        }
    }
    // kIsRate divides by the measured time, which is wall time under UseRealTime. The rate
    // therefore includes the wait for delivery, not just the sending.
    state.counters["messages/s"] = benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kIsRate);
}

void MailThroughput(benchmark::State& state)
{
    testsupport::TempPrefix prefix;
    registry::Key config, domains, ports;
    registry::Key::Create(registry::RootKey::LocalMachine, korvane::config::KeyPath, registry::Access::ReadWrite, config);
    config.SetString(korvane::config::MailServerName, "127.0.0.1");
    // The Domains key lists example.com, the domain of the recipient that Flood sends to.
    registry::Key::Create(registry::RootKey::LocalMachine, std::string(korvane::config::KeyPath) + "\\Domains", registry::Access::ReadWrite,
                          domains);
    domains.SetString("example.com", "");
    const std::string body = Body(static_cast<std::size_t>(state.range(0)));
    const int clients = static_cast<int>(state.range(1));
    testsupport::SmtpSink sink;
    // Port 25 is mapped to the sink's port, so the relay side delivers to the loopback sink.
    registry::Key::Create(registry::RootKey::LocalMachine, "Software\\Korvane\\Platform\\Ports", registry::Access::ReadWrite, ports);
    ports.SetDword("25", sink.Port());
    kvserver::RelaySettings relay;
    relay.hostName = "gateway.bench";
    relay.firstPause = 10ms;
    // The spool lives under the temporary prefix and is started before the server, so mail
    // accepted on the first iteration can be kept at once.
    kvserver::MailSpool spool(prefix.Path() / "spool", relay);
    spool.Start();
    kvserver::ServerOptions options;
    options.address.s_addr = htonl(INADDR_LOOPBACK);
    // Every flood client connects from loopback, so this per-address limit must stay above the
    // largest client count, which is 20.
    options.connectionsPerAddress = 256;
    // The delivery callback holds `spool` by reference, so the spool must outlive the server; Stop
    // is called on the server first for that reason.
    options.mail.deliver = [&spool](kvserver::ReceivedMessage message) {
        return kvserver::DeliverMessage(message, [&spool](const kvserver::GoodMail& mail) { return spool.Keep(mail); });
    };
    kvserver::CommandServer server;
    server.Start(options);
    long messages = 0;
    double floodSeconds = 0;
    for (auto _ : state) {
        // Only Flood is timed here, so floodSeconds measures how fast the server takes messages
        // in, without the wait for relay.
        const auto began = std::chrono::steady_clock::now();
        Flood(server.Port(), clients, 5, body);
        floodSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        messages += clients * 5;
        if (!WaitFor(sink, messages)) {
            state.SkipWithError("the sink is missing messages");
            break;
        }
    }
    state.counters["messages/s"] = benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kIsRate);
    // The counter is guarded so it reads zero, instead of dividing by zero, when no iteration ran
    // or the time was zero.
    state.counters["accepted/s"] = floodSeconds > 0 ? static_cast<double>(messages) / floodSeconds : 0;
    server.Stop();
    spool.Stop();
}

// Each argument pair is {body bytes, parallel clients}. Real time is used because the work runs on
// other threads.
BENCHMARK(MailThroughput_Baseline)->Args({10 * 1024, 20})->Args({10 * 1024, 1})->Args({1024 * 1024, 20})->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(MailThroughput)->Args({10 * 1024, 20})->Args({10 * 1024, 1})->Args({1024 * 1024, 20})->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
