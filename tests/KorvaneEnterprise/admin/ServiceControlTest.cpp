/*
 * Tests KorvaneEnterprise's service control methods and GetSettingValue against a service
 * registered with the platform's service manager inside the test prefix. Install registers either
 * the real server or a test service under one name. Call builds a fresh object for every call, and
 * StatusOnceSettled polls the status until it reads as wanted. TearDown kills any live process
 * recorded for the service, so nothing started outlives the test. Failures come back as the system
 * error text followed by the step that failed.
 */
#include "../ObjectFixture.h"
#include "support/Eventually.h"
#include "support/FreePort.h"
#include "files/PathTranslation.h"
#include "services/ServiceManager.h"
#include "services/ServiceRecord.h"
#include "domain/config/Scramble.h"
#include "domain/base/SystemErrorText.h"
#include <sys/stat.h>

#include <arpa/inet.h>
#include <csignal>
#include <sys/socket.h>
#include <thread>

using namespace platform::com;
using namespace platform::services;
using namespace std::chrono_literals;

namespace {

constexpr const char* Service = "Korvane Enterprise";

class ServiceControlTest : public ObjectFixture {
protected:
    void SetUp() override
    {
        ObjectFixture::SetUp();
        SetConfigText("KorvaneServer", "127.0.0.1");
        // Port 25 is mapped to a free port, so the real server started by a test gets a port no
        // other process holds.
        MapPort(25, testsupport::FreePort());
    }

    void TearDown() override
    {
        // The service record gives the pid of whatever the test started.
        if (auto record = ReadLiveRecord(Service))
            ::kill(record->pid, SIGKILL);
    }

    void Install(const std::string& program, const std::string& arguments = "")
    {
        ServiceManager manager;
        ASSERT_EQ(ServiceManager::Open(ManagerAccess::All, manager), platform::err::Success);
        std::string image;
        // The service image is registered in Windows form, translated from the canonical host
        // path.
        ASSERT_EQ(platform::files::ToWindowsPath(std::filesystem::canonical(program).string(), image), platform::err::Success);
        ServiceHandle service;
        ASSERT_EQ(manager.CreateService(Service, Service, StartType::Automatic, image, service), platform::err::Success);
        // Arguments reach the service only by rewriting ImagePath as the quoted image followed by
        // them.
        if (!arguments.empty())
            SetConfigText("ImagePath", "\"" + image + "\" " + arguments);
    }

    std::string Call(HRESULT (korvane::KorvaneEnterprise::*method)(Out<BSTR>))
    {
        korvane::KorvaneEnterprise& object = NewObject();
        // The placeholder makes a missing result fail as a readable string comparison.
        return TextResult([&](auto out) { return (object.*method)(out); }).value_or("(no result)");
    }

    std::string StatusOnceSettled(const std::string& wanted)
    {
        std::string status;
        // status keeps the last text seen, so a failed wait reports what the service showed last.
        testsupport::Eventually([&] { return (status = Call(&korvane::KorvaneEnterprise::GetServerStatus)) == wanted; });
        return status;
    }
};

using K = korvane::KorvaneEnterprise;

TEST_F(ServiceControlTest, StatesOfTheFilteringService)
{
    Install(KVSERVER_PATH);
    EXPECT_EQ(Call(&K::GetServerStatus), "The service is not running.");
    // A start that succeeds returns an empty text.
    EXPECT_EQ(Call(&K::StartKorvane), "");
    const std::string starting = Call(&K::GetServerStatus);
    // Straight after the start, either state may be seen, depending on how quickly the server
    // comes up.
    EXPECT_TRUE(starting == "The service is starting." || starting == "The service is running.") << starting;
    EXPECT_EQ(StatusOnceSettled("The service is running."), "The service is running.");
    // A second start fails with the system text for an already running service followed by the
    // step that failed.
    EXPECT_EQ(Call(&K::StartKorvane), korvane::SystemErrorText(platform::err::ServiceAlreadyRunning) + " : StartService failed");
    EXPECT_EQ(Call(&K::StopKorvane), "");
    EXPECT_EQ(StatusOnceSettled("The service is not running."), "The service is not running.");
    EXPECT_EQ(Call(&K::StopKorvane), korvane::SystemErrorText(platform::err::ServiceNotActive) + " : ControlService failed");
}

TEST_F(ServiceControlTest, AServiceThatTakesItsTimeToStopShowsStopping)
{
    // The service stays in stop pending until the test lets it go.
    const std::filesystem::path letGo = prefix.Path() / "let-go";
    // The test service stays in stop pending until the let-go file exists.
    Install(TEST_SERVICE_PATH, "--stop-when " + letGo.string());
    EXPECT_EQ(Call(&K::StartKorvane), "");
    ASSERT_EQ(StatusOnceSettled("The service is running."), "The service is running.");
    EXPECT_EQ(Call(&K::StopKorvane), "");
    // Read before the file exists, so the stop cannot have completed yet.
    EXPECT_EQ(Call(&K::GetServerStatus), "The service is stopping.");
    std::ofstream{letGo};
    EXPECT_EQ(StatusOnceSettled("The service is not running."), "The service is not running.");
}

TEST_F(ServiceControlTest, NotInstalled)
{
    // Nothing is installed here; the status message ends in a period, the start and stop messages
    // do not.
    const std::string missing = korvane::SystemErrorText(platform::err::ServiceDoesNotExist);
    EXPECT_EQ(Call(&K::GetServerStatus), missing + " : Opening Korvane Enterprise Serivce failed.");
    EXPECT_EQ(Call(&K::StartKorvane), missing + " : Opening Korvane Enterprise Serivce failed");
    EXPECT_EQ(Call(&K::StopKorvane), missing + " : Opening Korvane Enterprise Serivce failed");
    // The system error text ends in \r\n, so the step name follows on a new line.
    EXPECT_EQ(missing.substr(missing.size() - 2), "\r\n") << "the suffix follows on a new line";
}

TEST_F(ServiceControlTest, ManagerRefused)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "file permissions do not bind root";
    // With the registry database unreadable, opening the service manager is refused for this user;
    // the mode is restored at the end.
    ASSERT_EQ(chmod((prefix.Path() / "registry.db").c_str(), 0), 0);
    const std::string denied = korvane::SystemErrorText(platform::err::AccessDenied);
    EXPECT_EQ(Call(&K::GetServerStatus), denied + " : Open SCM failed.");
    EXPECT_EQ(Call(&K::StartKorvane), denied + "Open SCM failed");
    EXPECT_EQ(Call(&K::StopKorvane), denied + " : Open SCM failed");
    chmod((prefix.Path() / "registry.db").c_str(), 0600);
}

TEST_F(ServiceControlTest, SettingValues)
{
    SetConfigText("MailServerName", "mail.example.com");
    SetConfigText("UserName", "gateway");
    SetConfigText("Password", korvane::ScrambleWhole("pw"));
    korvane::KorvaneEnterprise& object = NewObject();
    auto value = [&](const char16_t* name) {
        Bstr setting(name);
        return TextResult([&](auto out) { return object.GetSettingValue(setting.Get(), out); }).value_or("(no result)");
    };
    // MailUserId reads UserName, and MailPassword returns Password unscrambled. Waiting and
    // Processing give -1 while no Threads key exists. Lower-case "waiting", Domains without a key
    // and unknown names all give an empty text.
    const std::pair<const char16_t*, std::string> cases[] = {
        {u"MailServerName", "mail.example.com"}, {u"MailUserId", "gateway"}, {u"MailPassword", "pw"},
        {u"SpamFolder", "C:\\Spam\\"},          {u"Waiting", "-1"},          {u"Processing", "-1"},
        {u"waiting", ""},                       {u"Domains", ""},            {u"Nonsense", ""},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(value(name), expected) << std::string(name, name + std::char_traits<char16_t>::length(name));

    using namespace platform::registry;
    Key threads, domains;
    Key::Create(RootKey::LocalMachine, std::string(korvane::config::KeyPath) + "\\Threads", Access::ReadWrite, threads);
    threads.SetDword("Waiting", 3);
    // The DWORD 0xFFFFFFFE is shown as a signed number, -2.
    threads.SetDword("Processing", 0xFFFFFFFE);
    Key::Create(RootKey::LocalMachine, std::string(korvane::config::KeyPath) + "\\Domains", Access::ReadWrite, domains);
    domains.SetString("a.com", "");
    domains.SetString("b.com", "");
    EXPECT_EQ(value(u"Waiting"), "3");
    EXPECT_EQ(value(u"Processing"), "-2");
    // Each domain value is written as name, colon, data and a newline; both data are empty here.
    EXPECT_EQ(value(u"Domains"), "a.com:\nb.com:\n");
}

} // namespace
