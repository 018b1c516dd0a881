// The administration pages run as the web account, which cannot write the registry: their
// GetServerStatus, StartKorvane and StopKorvane go through the service manager's daemon and keep
// their results and error texts. The caller is `nobody` under root, else this user forced through
// the daemon (see ControlDaemonProcess.h).
#include "../ObjectFixture.h"
#include "files/PathTranslation.h"
#include "services/ServiceAccess.h"
#include "services/ServiceManager.h"
#include "services/ServiceRecord.h"
#include "domain/base/SystemErrorText.h"
#include "support/ControlDaemonProcess.h"
#include "support/Eventually.h"

#include <csignal>
#include <thread>

using namespace platform::com;
using namespace platform::services;
using namespace std::chrono_literals;
using K = korvane::KorvaneEnterprise;

namespace {

constexpr const char* Service = "Korvane Enterprise";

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
        daemon.Stop();
        if (auto record = ReadLiveRecord(Service))
            ::kill(record->pid, SIGKILL);
    }

    // The method's text in a child running as the calling account, through a pipe.
    std::string AsCaller(HRESULT (K::*method)(Out<BSTR>))
    {
        int pipeEnds[2];
        if (::pipe(pipeEnds) != 0)
            return "(no pipe)";
        const int exitCode = testsupport::AsControlCaller([&] {
            ::close(pipeEnds[0]);
            K& object = NewObject();
            const std::string text = TextResult([&](auto out) { return (object.*method)(out); }).value_or("(no result)");
            return ::write(pipeEnds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 1;
        });
        ::close(pipeEnds[1]);
        std::string text;
        char buffer[512];
        for (ssize_t got; (got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<std::size_t>(got));
        ::close(pipeEnds[0]);
        return exitCode == 0 ? text : "(caller failed " + std::to_string(exitCode) + ")";
    }

    std::string StatusOnceSettled(const std::string& wanted)
    {
        std::string status;
        testsupport::Eventually([&] { return (status = AsCaller(&K::GetServerStatus)) == wanted; });
        return status;
    }

    testsupport::ControlDaemonProcess daemon{KVSC_PATH};
};

TEST_F(ServiceControlThroughDaemonTest, TheWebAccountStartsAndStopsTheFilteringService)
{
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
    ASSERT_EQ(SetControlAccess(Service, "korvane-web-elsewhere", controlRight::All), platform::err::Success);
    ASSERT_TRUE(daemon.Start());
    const std::string denied = korvane::SystemErrorText(platform::err::AccessDenied);
    EXPECT_EQ(AsCaller(&K::GetServerStatus), denied + " : Opening Korvane Enterprise Serivce failed.");
    EXPECT_EQ(AsCaller(&K::StartKorvane), denied + " : Opening Korvane Enterprise Serivce failed");
    EXPECT_EQ(AsCaller(&K::StopKorvane), denied + " : Opening Korvane Enterprise Serivce failed");
    EXPECT_FALSE(ReadLiveRecord(Service).has_value()) << "nothing was started";
}

} // namespace
