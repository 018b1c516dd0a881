// The administration pages run as the web account, which cannot write the registry: their
// GetServerStatus, StartKorvane and StopKorvane go through the service manager's daemon and keep
// their results and error texts. The caller is `nobody` under root, else this user forced through
// the daemon (see ControlDaemonProcess.h).
#include "../ObjectFixture.h"
#include "files/PathTranslation.h"
#include "services/ControlDaemon.h"
#include "services/ServiceAccess.h"
#include "services/ServiceManager.h"
#include "services/ServiceRecord.h"
#include "domain/base/SystemErrorText.h"
#include "support/ControlDaemonProcess.h"
#include "support/Eventually.h"

#include <atomic>
#include <csignal>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace platform::com;
using namespace platform::services;
using namespace std::chrono_literals;
using K = korvane::KorvaneEnterprise;

namespace {

constexpr const char* Service = "Korvane Enterprise";

// Registers the test service before each test; each test then starts its own daemon after setting
// the access list.
class ServiceControlThroughDaemonTest : public ObjectFixture {
protected:
    void SetUp() override
    {
        ObjectFixture::SetUp();
        ServiceManager manager;
        ASSERT_EQ(ServiceManager::Open(ManagerAccess::All, manager), platform::err::Success);
        std::string image;
        ASSERT_EQ(platform::files::ToWindowsPath(std::filesystem::canonical(TEST_SERVICE_PATH).string(), image),
                  platform::err::Success);
        ServiceHandle service;
        // On demand, so that the daemon's boot leaves it to the test.
        ASSERT_EQ(manager.CreateService(Service, Service, StartType::Demand, image, service), platform::err::Success);
    }

    void TearDown() override
    {
        // The daemon is stopped before any service process it started is killed.
        daemon.Stop();
        if (auto record = ReadLiveRecord(Service))
            ::kill(record->pid, SIGKILL);
    }

    // The method's text in a child running as the calling account, through a pipe.
    std::string AsCaller(HRESULT (K::*method)(Out<BSTR>))
    {
        // A pipe carries the text out of the child, because the child runs as another account and
        // its object is separate.
        int pipeEnds[2];
        if (::pipe(pipeEnds) != 0)
            return "(no pipe)";
        const int exitCode = testsupport::AsControlCaller([&] {
            ::close(pipeEnds[0]);
            // The object is created inside the child, so every call it makes is checked against
            // the caller account.
            K& object = NewObject();
            const std::string text = TextResult([&](auto out) { return (object.*method)(out); }).value_or("(no result)");
            // A short write turns into exit code 1, which the parent reports instead of a partial
            // text.
            return ::write(pipeEnds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 1;
        });
        ::close(pipeEnds[1]);
        std::string text;
        char buffer[512];
        for (ssize_t got; (got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<std::size_t>(got));
        ::close(pipeEnds[0]);
        // Any nonzero exit code replaces the text with a message naming it.
        return exitCode == 0 ? text : "(caller failed " + std::to_string(exitCode) + ")";
    }

    std::string StatusOnceSettled(const std::string& wanted)
    {
        std::string status;
        testsupport::Eventually([&] { return (status = AsCaller(&K::GetServerStatus)) == wanted; });
        return status;
    }

    // One daemon process per test, running the program at KVSC_PATH.
    testsupport::ControlDaemonProcess daemon{KVSC_PATH};
};

TEST_F(ServiceControlThroughDaemonTest, TheWebAccountStartsAndStopsTheFilteringService)
{
    // The caller account gets every control right before the daemon starts.
    ASSERT_EQ(SetControlAccess(Service, testsupport::ControlCallerAccount(), controlRight::All), platform::err::Success);
    ASSERT_TRUE(daemon.Start());
    EXPECT_EQ(AsCaller(&K::GetServerStatus), "The service is not running.");
    EXPECT_EQ(AsCaller(&K::StartKorvane), "");
    EXPECT_EQ(StatusOnceSettled("The service is running."), "The service is running.");
    EXPECT_EQ(AsCaller(&K::StartKorvane), korvane::SystemErrorText(platform::err::ServiceAlreadyRunning) + " : StartService failed");
    EXPECT_EQ(AsCaller(&K::StopKorvane), "");
    EXPECT_EQ(StatusOnceSettled("The service is not running."), "The service is not running.");
    EXPECT_EQ(AsCaller(&K::StopKorvane), korvane::SystemErrorText(platform::err::ServiceNotActive) + " : ControlService failed");
}

TEST_F(ServiceControlThroughDaemonTest, AnAccountNotOnTheListIsRefused)
{
    // Only another account is on the list, so the caller is refused when the service is opened.
    ASSERT_EQ(SetControlAccess(Service, "korvane-web-elsewhere", controlRight::All), platform::err::Success);
    ASSERT_TRUE(daemon.Start());
    const std::string denied = korvane::SystemErrorText(platform::err::AccessDenied);
    EXPECT_EQ(AsCaller(&K::GetServerStatus), denied + " : Opening Korvane Enterprise Serivce failed.");
    EXPECT_EQ(AsCaller(&K::StartKorvane), denied + " : Opening Korvane Enterprise Serivce failed");
    EXPECT_EQ(AsCaller(&K::StopKorvane), denied + " : Opening Korvane Enterprise Serivce failed");
    // No live record means the refused start never launched the service.
    EXPECT_FALSE(ReadLiveRecord(Service).has_value()) << "nothing was started";
}

// A daemon that opens every service and answers an interrogation with `reply` (nothing: it closes
// the connection unanswered, as a daemon that died meanwhile would, sparing the caller its 30 s).
class StandInDaemon {
public:
    explicit StandInDaemon(std::string reply) : reply_(std::move(reply))
    {
        std::filesystem::create_directories(ControlSocketPath().parent_path());
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = ControlSocketPath().string();
        // The address was zeroed and the copy leaves the last byte alone, so sun_path stays
        // NUL-terminated.
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // listening_ is false if any step fails; every test asserts it before relying on the
        // daemon.
        listening_ = listener_ >= 0 && ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::listen(listener_, 4) == 0;
        // The thread runs even without a socket: poll ignores a negative descriptor and just times
        // out, so the thread still ends on stopping_.
        thread_ = std::thread([this] { Serve(); });
    }

    ~StandInDaemon()
    {
        // Serve checks stopping_ after each 50 ms poll, which bounds how long the join waits.
        stopping_ = true;
        thread_.join();
        ::close(listener_);
        ::unlink(ControlSocketPath().c_str());
    }

    bool Listening() const { return listening_; }

private:
    void Serve()
    {
        while (!stopping_) {
            pollfd waiting{listener_, POLLIN, 0};
            if (::poll(&waiting, 1, 50) <= 0)
                continue;
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                continue;
            std::string request;
            char buffer[256];
            // Reads one request, stopping at the first newline or at end of input.
            for (ssize_t got; request.find('\n') == std::string::npos && (got = ::read(connection, buffer, sizeof buffer)) > 0;)
                request.append(buffer, static_cast<std::size_t>(got));
            // Open requests get a fixed reply so that opening succeeds; every other request gets
            // reply_.
            const std::string answer = request.starts_with("open ") ? "0 1 0 0\n" : reply_;
            // An empty reply writes nothing, and the connection is closed unanswered.
            if (!answer.empty() && ::write(connection, answer.data(), answer.size()) < 0)
                ADD_FAILURE() << "the stand-in daemon cannot answer";
            ::close(connection);
        }
    }

    std::string reply_;
    int listener_ = -1;
    bool listening_ = false;
    // Atomic because the destructor writes it on one thread while Serve reads it on another.
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

class StatusThroughAStandInDaemonTest : public ObjectFixture {
protected:
    void SetUp() override
    {
        ObjectFixture::SetUp();
        // Forces the object to go through the socket even though the test runs as this user;
        // TearDown turns it back off.
        SetControlThroughDaemon(true);
    }
    void TearDown() override { SetControlThroughDaemon(false); }
};

// Only an answer that carries a state names one: a daemon that says nothing, or what cannot be
// read, leaves the status empty rather than calling a running service stopped.
TEST_F(StatusThroughAStandInDaemonTest, OnlyAStateObtainedIsShown)
{
    const struct {
        const char* what;
        const char* reply; // the daemon's line: "<error> <state> <pid> <controls>"
        const char* status;
    } cases[] = {
        {"no answer", "", ""},
        {"an answer that cannot be read", "running\n", ""},
        {"a state that does not exist", "0 9 1 1\n", ""},
        {"the request timed out", "1053 1 0 0\n", ""},
        {"access denied", "5 1 0 0\n", ""},
        {"stopped: not active, with its state", "1062 1 0 0\n", "The service is not running."},
        {"running", "0 4 4242 1\n", "The service is running."},
    };
    for (const auto& c : cases) {
        // A fresh daemon and object for each case, so one case's reply cannot leak into the next.
        StandInDaemon daemon(c.reply);
        ASSERT_TRUE(daemon.Listening()) << c.what;
        korvane::KorvaneEnterprise& object = NewObject();
        // Every case expects a result; an empty optional would fail even where the expected status
        // is empty.
        EXPECT_EQ(TextResult([&](auto out) { return object.GetServerStatus(out); }), std::string(c.status)) << c.what;
    }
}

} // namespace
