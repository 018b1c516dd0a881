// kvweb with a real nginx: sites, applications, path escapes, HTTPS and the service manager.
#include "WebServerFixture.h"
#include "KorvanePageModule.h"

#include "registry/Registry.h"
#include "support/Eventually.h"
#include "support/FreePort.h"
#include "support/RunProgram.h"
#include "webwire/WebSites.h"
#include "webwire/webwire.h"

#include <csignal>
#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include "net/Network.h"
#include <fstream>
#include <sstream>
#include <cstddef>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using testsupport::RunProgram;
namespace fs = std::filesystem;

namespace {

// The service name given to the service-manager program for create, query, start, stop and delete.
constexpr const char* WebService = "World Wide Web Publishing";

// Builds on the web server fixture, whose prefix, ports, Get, EventLog, StartKvweb and kvweb
// process id the cases use unqualified.
class KvwebTest : public WebServerFixture {
protected:
    // An application on site 1 whose folder holds the test page module, with the module's mode.
    void MakePageApplication(const std::string& name, const std::string& folderName,
                             const std::vector<std::pair<std::string, std::string>>& files,
                             fs::perms mode = fs::perms(0755))
    {
        // LinuxPathOf maps the drive path of the folder to the host path, where the module is
        // copied under the name pages.so.
        const std::string folder = MakeFolder(folderName, files);
        fs::copy_file(TEST_PAGE_MODULE_PATH, LinuxPathOf(folder) / "pages.so");
        // The copy gets the mode given, so a case can offer a module that others may write to.
        fs::permissions(LinuxPathOf(folder) / "pages.so", mode);
        ASSERT_EQ(webserver::CreateApplication(1, name, folder), platform::err::Success);
    }
};

// Done when: an application made through webwire is served by kvweb under kvsc, and deleting it
// gives 404 without a restart.
TEST_F(KvwebTest, ApplicationCreatedAndDeletedThroughWebwireUnderTheServiceManager)
{
    // Only when the service is not already installed does the case create it; the matching delete
    // at the end removes only what the case made.
    if (!installed) {
        ASSERT_EQ(RunProgram(KVSC_PATH, {"create", WebService, KVWEB_PATH}).exitCode, 0);
    }
    // The service counts as stopped once the query output contains STOPPED.
    auto stopped = [] { return RunProgram(KVSC_PATH, {"query", WebService}).out.find("STOPPED") != std::string::npos; };
    // Here the start goes through the service manager rather than through StartKvweb.
    ServeOnFreePorts([] { ASSERT_EQ(RunProgram(KVSC_PATH, {"start", WebService}).exitCode, 0); }, stopped);
    ASSERT_TRUE(testsupport::Eventually([&] { return Get("/").status == 200; })) << EventLog();
    // The master pid is kept to show later that the same nginx still runs after both changes.
    const std::string nginx = NginxMasterPid();
    EXPECT_EQ(Get("/korvane/").status, 404);

    // Each change is applied by a reload of the nginx that runs, never by a restart.
    auto reloads = [&] {
        const std::string log = EventLog();
        std::size_t count = 0;
        for (std::size_t at = 0; (at = log.find("configuration changed: reloading nginx", at)) != std::string::npos; ++at)
            ++count;
        return count;
    };
    const std::string folder = MakeFolder("Korvane\\web", {{"index.html", "<p>Korvane</p>\n"}});
    // Each webwire call is wrapped in an init and release pair, and a non-zero result is expected
    // from it.
    IISInit();
    EXPECT_NE(CreateWebApp("korvane", folder.c_str(), 1), 0);
    IISRelease();
    ASSERT_TRUE(testsupport::Eventually([&] { return Get("/korvane/").status == 200; }));
    EXPECT_EQ(Get("/korvane/").body, "<p>Korvane</p>\n");
    // Counted once the page is served, so the count includes at least the reload for the creation.
    const std::size_t afterCreation = reloads();
    EXPECT_GE(afterCreation, 1u) << EventLog();

    IISInit();
    EXPECT_NE(DeleteWebApp("korvane", 1), 0);
    IISRelease();
    EXPECT_TRUE(testsupport::Eventually([&] { return Get("/korvane/").status == 404; }));
    // The deletion must add at least one reload more.
    EXPECT_GT(reloads(), afterCreation) << EventLog();
    EXPECT_EQ(NginxMasterPid(), nginx) << "nginx was restarted rather than reloaded";
    EXPECT_EQ(Get("/").body, "home page\n");

    ASSERT_EQ(RunProgram(KVSC_PATH, {"stop", WebService}).exitCode, 0);
    EXPECT_TRUE(testsupport::Eventually(stopped));
    EXPECT_FALSE(testsupport::PortAccepting(httpPort));
    // With no master pid there is nothing to wait for; otherwise kill with signal 0 fails once
    // that process is gone.
    EXPECT_TRUE(testsupport::Eventually([&] { return nginx.empty() || ::kill(std::stoi(nginx), 0) != 0; }));
    if (!installed)
        RunProgram(KVSC_PATH, {"delete", WebService});
}

TEST_F(KvwebTest, TwoSitesOnTwoLoopbackAddresses)
{
    ASSERT_EQ(RunProgram(KVWEB_PATH, {"site", "set", "1", "--binding", "127.0.0.1:80:"}).exitCode, 0);
    // The default site's ":80:" would take every address: this site keeps to 127.0.0.1 only.
    platform::registry::Key bindings;
    ASSERT_EQ(platform::registry::Key::Open(platform::registry::RootKey::LocalMachine,
                                            std::string(webserver::SitesKey) + "\\1\\Bindings",
                                            platform::registry::Access::ReadWrite, bindings),
              platform::err::Success);
    ASSERT_EQ(bindings.DeleteTree("1"), platform::err::Success);
    const std::string second = MakeFolder("second", {{"index.html", "second site\n"}});
    const auto add = RunProgram(KVWEB_PATH, {"site", "add", "Second", second, "127.0.0.2:80:"});
    ASSERT_EQ(add.exitCode, 0) << add.err;
    // The new site gets the next id, 2, as both this output and the listing show.
    EXPECT_EQ(add.out, "site 2 added\n");
    const auto list = RunProgram(KVWEB_PATH, {"--list"});
    // The listing prints each site as id, description and home folder, then each binding indented
    // on a line of its own.
    EXPECT_NE(list.out.find("1  Default Web Site  C:\\inetpub\\wwwroot\n    binding 127.0.0.1:80:\n"), std::string::npos)
        << list.out;
    EXPECT_NE(list.out.find("2  Second  C:\\second\n    binding 127.0.0.2:80:\n"), std::string::npos) << list.out;

    StartKvweb();
    // The third argument of Get picks the address to connect to, so each loopback address reaches
    // its own site.
    EXPECT_EQ(Get("/", {}, "127.0.0.1").body, "home page\n");
    EXPECT_EQ(Get("/", {}, "127.0.0.2").body, "second site\n");
}

TEST_F(KvwebTest, ApplicationPathsRedirectAndNeverLeaveTheFolder)
{
    // The application folder holds a page, a template and a module file; only the page may be
    // served.
    const std::string folder =
        MakeFolder("web", {{"index.html", "app\n"}, {"page.mustache", "{{secret}}"}, {"module.so", "code"}});
    MakeFolder("web\\empty", {});
    MakeFolder("private", {{"secret.txt", "secret\n"}});
    // The symlink points outside the application folder to a private file.
    fs::create_symlink(LinuxPathOf("C:\\private\\secret.txt"), LinuxPathOf(folder) / "linked.txt");
    // A secret one level above the default site's home, wwwroot, catches a path that climbs out of
    // the site's own folder.
    std::ofstream(prefix.Path() / "drive_c" / "inetpub" / "secret.txt") << "secret\n";
    ASSERT_EQ(webserver::CreateApplication(1, "korvane", folder), platform::err::Success);
    StartKvweb();

    // Without its trailing slash the application path is redirected with 301, and the query string
    // is kept in the Location.
    const HttpAnswer redirect = Get("/korvane?x=1");
    EXPECT_EQ(redirect.status, 301);
    EXPECT_NE(redirect.headers.find("Location: /korvane/?x=1\r\n"), std::string::npos) << redirect.headers;
    EXPECT_EQ(Get("/korvane/").body, "app\n");
    EXPECT_EQ(Get("/korvane/index.html").body, "app\n");

    // Covers encoded dots and slashes in either case, encoded backslashes, a plain .., a climb
    // from the site root, the symlink, the template and module files in either case, a folder with
    // no index, and an encoded NUL.
    const char* escapes[] = {
        "/korvane/%2e%2e/private/secret.txt", "/korvane/%2E%2E/%2e%2e/registry.db", "/korvane/..%2fprivate/secret.txt",
        "/korvane/%2e%2e%2fprivate%2fsecret.txt", "/korvane/../private/secret.txt", "/%2e%2e/secret.txt",
        "/korvane/%2e%2e%5cprivate%5csecret.txt", "/korvane/linked.txt", "/korvane/page.mustache",
        "/korvane/module.so", "/korvane/MODULE.SO", "/korvane/empty/", "/korvane/%00",
    };
    for (const char* path : escapes) {
        const HttpAnswer answer = Get(path);
        // Any of 400, 403 or 404 passes; what matters is that no secret text and no directory
        // listing comes back.
        EXPECT_TRUE(answer.status == 400 || answer.status == 403 || answer.status == 404)
            << path << " gave " << answer.status;
        EXPECT_EQ(answer.body.find("secret"), std::string::npos) << path;
        EXPECT_EQ(answer.body.find("Index of"), std::string::npos) << path;
    }
}

TEST_F(KvwebTest, PageModuleAnswersFailsAndThrows)
{
    MakePageApplication("korvane", "pages", {{"style.css", "p{}\n"}});
    StartKvweb();

    // A POST with a query, an extra header and a body; the expected answer lists, one per line,
    // each field the page saw.
    const HttpAnswer hello = Get("/korvane/hello?a=1&b=%20", {"-H", "X-Test: yes", "--data-binary", "posted"});
    EXPECT_EQ(hello.status, 200) << hello.headers << hello.body << EventLog();
    EXPECT_EQ(hello.body, "method=POST\npath=/korvane/hello\nquery=a=1&b=%20\nclient=127.0.0.1\nhttps=0\nbody=posted\n"
                          "x-test=yes\n");
    EXPECT_NE(hello.headers.find("Content-Type: text/plain"), std::string::npos);
    EXPECT_EQ(hello.headers.find("evil"), std::string::npos) << "a header with a line break went out";
    EXPECT_EQ(Get("/korvane/created").status, 201);
    EXPECT_EQ(Get("/korvane/style.css").body, "p{}\n"); // static files stay nginx's
    // The module library itself is never served as a static file.
    EXPECT_EQ(Get("/korvane/pages.so").status, 404);

    // Both failures give 500 and reach the event log with the request line: the failure code 7 in
    // one case, the exception text in the other.
    EXPECT_EQ(Get("/korvane/fail").status, 500);
    EXPECT_EQ(Get("/korvane/throw").status, 500);
    EXPECT_EQ(Get("/korvane/hello").status, 200); // the host lives on
    EXPECT_NE(EventLog().find("GET /korvane/fail: the page handler failed with 7"), std::string::npos) << EventLog();
    EXPECT_NE(EventLog().find("GET /korvane/throw: the page handler threw: the test page threw"), std::string::npos);
}

TEST_F(KvwebTest, APageHostThatDiesIsStartedAgain)
{
    MakePageApplication("korvane", "pages", {});
    StartKvweb();
    // The crash page ends the page host while it answers, which gives 502; the loop then waits
    // until the host serves again.
    EXPECT_EQ(Get("/korvane/crash").status, 502);
    EXPECT_TRUE(testsupport::Eventually([&] { return Get("/korvane/hello").status == 200; })) << EventLog();
    EXPECT_NE(EventLog().find("page host ended: starting it again"), std::string::npos);
}

// Where the test page module's /held requests say they have come: an abstract socket of the
// case's own, which the page host reaches under any account. A request is held until the test
// hangs up on it.
class HeldRequests {
public:
    // The pid in the name keeps one test process's socket apart from another's.
    HeldRequests() : name_("kvweb-test-held-" + std::to_string(::getpid()))
    {
        // The zeroed address leaves sun_path's first byte zero, which puts the name in the
        // abstract namespace.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The name starts at the second byte, and at most sizeof sun_path minus 2 characters are
        // copied, so it always fits.
        name_.copy(address.sun_path + 1, sizeof address.sun_path - 2);
        // Non-blocking, so accept4 in Come returns at once when no request is waiting.
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        // The length counts the leading zero byte and the name, with no terminator, since an
        // abstract name is exactly the given bytes.
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name_.size());
        // True only if socket, bind and listen all succeed.
        listening_ = listener_ >= 0 && ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                     ::listen(listener_, 4) == 0;
    }
    ~HeldRequests()
    {
        for (const int request : held_)
            ::close(request);
        if (listener_ >= 0)
            ::close(listener_);
    }

    bool Listening() const { return listening_; }
    // The socket name travels in the query string of the held page.
    std::string Path() const { return "/korvane/held?" + name_; }
    // Whether a request has come and is held now.
    bool Come()
    {
        // With the non-blocking listener this fails at once when nothing waits, so Eventually can
        // poll it.
        const int request = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (request < 0)
            return false;
        held_.push_back(request);
        return true;
    }
    // Closes every held connection and forgets it, so the destructor does not close it a second
    // time.
    void ReleaseAll()
    {
        for (const int request : held_)
            ::close(request);
        held_.clear();
    }

private:
    std::string name_;
    // Stays -1 if socket fails, and the destructor closes only a valid descriptor.
    int listener_ = -1;
    bool listening_ = false;
    std::vector<int> held_;
};

TEST_F(KvwebTest, StoppingLetsARequestInFlightFinish)
{
    MakePageApplication("korvane", "pages", {});
    StartKvweb();
    HeldRequests held;
    ASSERT_TRUE(held.Listening());
    HttpAnswer answer;
    // The request runs on a thread of its own, since it blocks until its connection is released.
    std::thread request([&] { answer = Get(held.Path()); });
    // come is asserted only after the join, so a failed wait still lets the thread end before the
    // case returns.
    const bool come = testsupport::Eventually([&] { return held.Come(); });
    // The stop begins while the request is in flight; only then does the page answer it.
    ::kill(kvweb, SIGTERM);
    EXPECT_TRUE(testsupport::Eventually([&] { return EventLog().find("stopping nginx") != std::string::npos; }))
        << EventLog();
    // This must come before the join, since the request thread cannot finish while its connection
    // is held.
    held.ReleaseAll();
    request.join();
    ASSERT_TRUE(come) << "the request never reached the page";
    EXPECT_EQ(answer.status, 200);
    int status = 0;
    // Polls with WNOHANG until kvweb is reaped; -1 afterward marks it as already reaped.
    ASSERT_TRUE(testsupport::Eventually([&] { return ::waitpid(kvweb, &status, WNOHANG) == kvweb; }));
    kvweb = -1;
    // A clean stop is an exit with status 0, after which the HTTP port no longer accepts.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(testsupport::PortAccepting(httpPort));
}

TEST_F(KvwebTest, UnfitPageModulesAreRefused)
{
    // Modes 0775 and 0757 make the module writable by the group and by others; the last case is a
    // text file under the library's name.
    const struct {
        const char* name;
        fs::perms mode;
        const char* module; // null: a file that is no library
        const char* logged;
    } cases[] = {
        {"groupwritable", fs::perms(0775), TEST_PAGE_MODULE_PATH, "writable by others"},
        {"worldwritable", fs::perms(0757), TEST_PAGE_MODULE_PATH, "writable by others"},
        {"otherversion", fs::perms(0755), OTHER_VERSION_PAGE_MODULE_PATH, "another interface version"},
        {"nolibrary", fs::perms(0755), nullptr, "page module of"},
    };
    // All four applications are made before kvweb starts, so a single start reads them all.
    for (const auto& c : cases) {
        const std::string folder = MakeFolder(c.name, {});
        if (c.module)
            fs::copy_file(c.module, LinuxPathOf(folder) / "pages.so");
        else
            std::ofstream(LinuxPathOf(folder) / "pages.so") << "not a library";
        fs::permissions(LinuxPathOf(folder) / "pages.so", c.mode);
        ASSERT_EQ(webserver::CreateApplication(1, c.name, folder), platform::err::Success);
    }
    StartKvweb();
    for (const auto& c : cases) {
        const HttpAnswer refused = Get("/" + std::string(c.name) + "/hello");
        EXPECT_EQ(refused.status, 500) << c.name;
        EXPECT_EQ(refused.body.find("method="), std::string::npos) << c.name;
        // Each refusal is logged with the request line and "page module of", and then with the
        // case's own reason.
        EXPECT_NE(EventLog().find("GET /" + std::string(c.name) + "/hello: page module of"), std::string::npos) << c.name;
        EXPECT_NE(EventLog().find(c.logged), std::string::npos) << c.name << EventLog();
    }

    // Mended, the module is taken.
    fs::permissions(LinuxPathOf("C:\\groupwritable") / "pages.so", fs::perms(0755));
    // Mode 0755 is enough for the next request to pass, with no restart of kvweb in between.
    EXPECT_EQ(Get("/groupwritable/hello").status, 200);
}

TEST_F(KvwebTest, HttpsWithTheBindingsCertificateChosenByHostName)
{
    const fs::path tls = prefix.Path() / "tls";
    fs::create_directories(tls);
    for (const char* name : {"alpha.test", "beta.test"}) {
        // A self-signed certificate and key for each host name, naming the host both as common
        // name and as subject alternative name.
        const auto made = RunProgram("/usr/bin/openssl",
                                     {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                                      std::string("/CN=") + name, "-addext", std::string("subjectAltName=DNS:") + name,
                                      "-keyout", (tls / (std::string(name) + ".key")).string(), "-out",
                                      (tls / (std::string(name) + ".crt")).string()});
        ASSERT_EQ(made.exitCode, 0) << made.err;
    }
    // Opens the folder to every account, so that processes not running as the test's own user can
    // read the files.
    fs::permissions(tls, fs::perms(0755));
    auto bind = [&](const std::string& site, const std::string& host) {
        const auto set = RunProgram(KVWEB_PATH, {"site", "set", site, "--binding", "127.0.0.1:443:" + host, "--certificate",
                                                 (tls / (host + ".crt")).string(), "--key", (tls / (host + ".key")).string()});
        ASSERT_EQ(set.exitCode, 0) << set.err;
    };
    bind("1", "alpha.test");
    const std::string beta = MakeFolder("beta", {{"index.html", "beta site\n"}});
    ASSERT_EQ(RunProgram(KVWEB_PATH, {"site", "add", "Beta", beta, "127.0.0.2:80:"}).exitCode, 0);
    bind("2", "beta.test");
    StartKvweb();

    const std::string port = std::to_string(httpsPort);
    for (const auto& [host, body] : {std::pair<std::string, std::string>{"alpha.test", "home page\n"},
                                     {"beta.test", "beta site\n"}}) {
        const HttpAnswer answer = GetUrl("https://" + host + ":" + port + "/",
                                         {"--resolve", host + ":" + port + ":127.0.0.1", "--cacert",
                                          (tls / (host + ".crt")).string()});
        EXPECT_EQ(answer.status, 200) << host << EventLog();
        EXPECT_EQ(answer.body, body) << host;
    }
    // Plain HTTP stays where it was.
    EXPECT_EQ(Get("/").body, "home page\n");
}

TEST_F(KvwebTest, AChangeThatNginxRefusesLeavesTheLastConfigurationServing)
{
    StartKvweb();
    // Neither file exists, so nginx must refuse the new configuration even though the setting
    // itself is stored.
    const auto set = RunProgram(KVWEB_PATH, {"site", "set", "1", "--binding", "127.0.0.1:443:", "--certificate",
                                             (prefix.Path() / "missing.crt").string(), "--key",
                                             (prefix.Path() / "missing.key").string()});
    ASSERT_EQ(set.exitCode, 0) << set.err;
    EXPECT_TRUE(testsupport::Eventually([&] { return EventLog().find("nginx refuses it") != std::string::npos; })) << EventLog();
    EXPECT_EQ(Get("/").body, "home page\n") << EventLog();
    // The refused configuration is not what an nginx started again reads.
    const std::string first = NginxMasterPid();
    ASSERT_FALSE(first.empty());
    ::kill(std::stoi(first), SIGKILL);
    EXPECT_TRUE(testsupport::Eventually([&] { return EventLog().find("nginx ended: starting it again") != std::string::npos; }));
    EXPECT_TRUE(testsupport::Eventually([&] { return Get("/").body == "home page\n"; })) << EventLog();
}

TEST_F(KvwebTest, AsRootWorkersAndPageHostRunAsTheWebAccount)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "covers root only: as a normal user nothing drops privileges";
    StartKvweb();
    // Reads the first number of the Uid line in /proc/<pid>/status, the real user id; -1 if no
    // such line is read.
    auto owner = [](const std::string& pid) {
        std::ifstream status("/proc/" + pid + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("Uid:", 0) == 0)
                return std::stoi(line.substr(4));
        return -1;
    };
    const int web = std::stoi(RunProgram("/usr/bin/id", {"-u", webAccount}).out);
    const std::string master = NginxMasterPid();
    // The master stays root, and each of its children must run as the web account.
    EXPECT_EQ(owner(master), 0);
    const auto children = RunProgram("/usr/bin/pgrep", {"-P", master});
    int workers = 0;
    std::istringstream pids(children.out);
    // workers counts the pids read, so an empty list fails the check that follows.
    for (std::string pid; pids >> pid; ++workers)
        EXPECT_EQ(owner(pid), web) << "worker " << pid;
    EXPECT_GT(workers, 0);
    // The page host is found as a child of kvweb by its exact process name, and only the first one
    // listed is checked.
    const auto hosts = RunProgram("/usr/bin/pgrep", {"-P", std::to_string(kvweb), "-x", "kvpagehost"});
    ASSERT_FALSE(hosts.out.empty());
    EXPECT_EQ(owner(hosts.out.substr(0, hosts.out.find('\n'))), web);
    EXPECT_EQ(Get("/").body, "home page\n");
}

TEST_F(KvwebTest, AsANormalUserNothingDrops)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "covers a normal user only: as root the workers drop to the web account";
    StartKvweb();
    std::ifstream config(prefix.Path() / "run" / "kvweb" / "nginx.conf");
    const std::string text((std::istreambuf_iterator<char>(config)), {});
    // There is no user line, and the listen uses the fixture's chosen port directly.
    EXPECT_EQ(text.find("\nuser "), std::string::npos);
    EXPECT_NE(text.find("listen " + std::to_string(httpPort)), std::string::npos);
    EXPECT_EQ(Get("/").body, "home page\n");
}

TEST_F(KvwebTest, SignInsHaveARateFromTheSitesSettings)
{
    // The site's own settings in the configuration key, as SET stores them.
    namespace registry = platform::registry;
    registry::Key config;
    // The settings key is created when missing.
    ASSERT_EQ(registry::Key::Create(registry::RootKey::LocalMachine, "System\\CurrentControlSet\\Services\\Korvane Enterprise",
                                    registry::Access::ReadWrite, config), platform::err::Success);
    config.SetDword("SiteSignInRate", 1); // a minute apart: twelve tries take far less on any machine
    config.SetDword("SiteSignInBurst", 3);
    MakePageApplication("korvane", "pages", {});
    StartKvweb();
    // Showing the form is not a sign-in and is never limited.
    for (int i = 0; i < 12; ++i)
        EXPECT_NE(Get("/korvane/login").status, 429);
    int limited = 0;
    for (int i = 0; i < 12; ++i)
        limited += Get("/korvane/login", {"--data", "user=jo&password=x"}).status == 429 ? 1 : 0;
    // The burst and at most one more get through.
    EXPECT_GE(limited, 12 - 3 - 2);
    // With 12 posts these bounds allow 7 to 9 refusals with 429, so 3 to 5 posts get through.
    EXPECT_LE(limited, 12 - 3);
    // Other pages of the same application stay unlimited, even after the sign-ins were.
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(Get("/korvane/hello").status, 200);
}

TEST_F(KvwebTest, AKilledKvwebLeavesNoWebServerBehind)
{
    MakePageApplication("korvane", "pages", {});
    StartKvweb();
    const std::string nginx = NginxMasterPid();
    ASSERT_FALSE(nginx.empty());
    // The page host may still be starting when nginx already answers.
    testsupport::ProgramResult hosts;
    ASSERT_TRUE(testsupport::Eventually([&] {
        hosts = RunProgram("/usr/bin/pgrep", {"-P", std::to_string(kvweb), "-x", "kvpagehost"});
        return !hosts.out.empty();
    }));
    ::kill(kvweb, SIGKILL);
    ::waitpid(kvweb, nullptr, 0);
    kvweb = -1;
    EXPECT_TRUE(testsupport::Eventually([&] { return ::kill(std::stoi(nginx), 0) != 0; }));
    // stoi stops at the first newline, so only the first listed host is followed.
    EXPECT_TRUE(testsupport::Eventually([&] { return ::kill(std::stoi(hosts.out), 0) != 0; }));
    EXPECT_TRUE(testsupport::Eventually([&] { return !testsupport::PortAccepting(httpPort); }));
}

TEST_F(KvwebTest, APortInUseEndsKvwebWithAReason)
{
    // Taken by the case itself, on a port of the system's choice that port 80 then maps to.
    platform::net::Listener taken;
    in_addr any{};
    // Port 0 lets the system pick a free port.
    ASSERT_EQ(taken.ListenOnPort(any, 0), platform::err::Success);
    MapPorts(taken.Port(), httpsPort);
    // Spawned directly in the foreground, outside the fixture's start, so that its exit status can
    // be read here.
    char* argv[] = {const_cast<char*>(KVWEB_PATH), const_cast<char*>("--foreground"), nullptr};
    pid_t child = -1;
    ASSERT_EQ(::posix_spawn(&child, KVWEB_PATH, nullptr, nullptr, argv, environ), 0);
    int status = 0;
    ASSERT_TRUE(testsupport::Eventually([&] { return ::waitpid(child, &status, WNOHANG) == child; }));
    // kvweb must exit by itself with a non-zero status, log why, and leave no nginx master behind.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0);
    EXPECT_NE(EventLog().find("nginx cannot start"), std::string::npos) << EventLog();
    EXPECT_TRUE(NginxMasterPid().empty());
}

// Another program takes the port the case chose before nginx binds it: the case chooses again
// instead of failing with nginx ended at start.
TEST_F(KvwebTest, APortTakenAfterTheCaseChoseItIsChosenAgain)
{
    const std::uint16_t chosen = httpPort;
    platform::net::Listener taken;
    in_addr any{};
    ASSERT_EQ(taken.ListenOnPort(any, chosen), platform::err::Success);
    StartKvweb();
    // Stops the case here if an assertion inside StartKvweb failed.
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_NE(httpPort, chosen);
    EXPECT_EQ(Get("/").status, 200) << EventLog();
}

TEST_F(KvwebTest, InstallTwiceChangesNothingAndUninstallTakesItBack)
{
    if (!installed) {
        // Without an installed web server, install must refuse and give its reason before the rest
        // is skipped.
        const auto refused = RunProgram(KVWEB_PATH, {"install"});
        EXPECT_NE(refused.exitCode, 0);
        EXPECT_NE(refused.err.find("only root"), std::string::npos) << refused.err;
        GTEST_SKIP() << "the rest covers root only: only root installs the web server";
    }
    // Exported before installing again, so the two exports can be compared.
    const auto before = RunProgram(KVREG_PATH, {"export", "HKLM"});
    // As in a prefix made before the group existed: the drive links must become the group's to
    // read, or the web account resolves no drive path (its web object's library among them).
    const fs::path links = prefix.Path() / "dosdevices";
    ASSERT_EQ(::chown(links.c_str(), 0, 0), 0);
    ASSERT_EQ(RunProgram(KVWEB_PATH, {"install"}).exitCode, 0);
    EXPECT_EQ(RunProgram(KVREG_PATH, {"export", "HKLM"}).out, before.out);
    EXPECT_NE(before.out.find("\"CommandAccounts\"=\"" + webAccount + "\""), std::string::npos) << before.out;
    EXPECT_NE(before.out.find("\"ControlAccess\"=\"" + webAccount + ":query,start,stop\""), std::string::npos) << before.out;
    EXPECT_NE(before.out.find("[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\World Wide Web Publishing]"),
              std::string::npos);
    struct stat prefixStatus {};
    ASSERT_EQ(::stat(prefix.Path().c_str(), &prefixStatus), 0);
    // 02750: setgid, so new entries take the group; read and enter for the group, nothing for
    // others.
    EXPECT_EQ(prefixStatus.st_mode & 07777, 02750u);
    EXPECT_EQ(prefixStatus.st_gid, ::getgrnam((webAccount + "g").c_str())->gr_gid);
    struct stat linksStatus {};
    ASSERT_EQ(::stat(links.c_str(), &linksStatus), 0);
    EXPECT_EQ(linksStatus.st_mode & 07777, 02750u);
    EXPECT_EQ(linksStatus.st_gid, prefixStatus.st_gid);
    // Drive C: the group makes entries there, but cannot rename root's (sticky).
    struct stat driveStatus {};
    ASSERT_EQ(::stat((prefix.Path() / "drive_c").c_str(), &driveStatus), 0);
    // 03770: setgid and sticky, full access for owner and group, nothing for others.
    EXPECT_EQ(driveStatus.st_mode & 07777, 03770u);
    EXPECT_EQ(driveStatus.st_uid, 0u);
    EXPECT_EQ(driveStatus.st_gid, prefixStatus.st_gid);
    // The page modules' state: the web account's own, shared with its group only.
    struct stat stateStatus {};
    ASSERT_EQ(::stat((prefix.Path() / KV_PAGE_STATE_FOLDER).c_str(), &stateStatus), 0);
    // 02770: setgid, full access for the web account and its group.
    EXPECT_EQ(stateStatus.st_mode & 07777, 02770u);
    EXPECT_EQ(stateStatus.st_uid, ::getpwnam(webAccount.c_str())->pw_uid);
    EXPECT_EQ(stateStatus.st_gid, prefixStatus.st_gid);

    ASSERT_EQ(RunProgram(KVWEB_PATH, {"uninstall"}).exitCode, 0);
    // Cleared once uninstall has run, so the web server no longer counts as installed.
    installed = false;
    EXPECT_EQ(::getpwnam(webAccount.c_str()), nullptr);
    EXPECT_EQ(::getgrnam((webAccount + "g").c_str()), nullptr);
    const auto after = RunProgram(KVREG_PATH, {"export", "HKLM"}).out;
    EXPECT_EQ(after.find("World Wide Web Publishing"), std::string::npos);
    EXPECT_EQ(after.find("CommandAccounts"), std::string::npos);
    EXPECT_EQ(after.find("ControlAccess"), std::string::npos);
    // With the web server uninstalled, the listing prints nothing at all.
    EXPECT_EQ(RunProgram(KVWEB_PATH, {"--list"}).out, "");
}

TEST_F(KvwebTest, UploadsAboveTheLimitAreRefused)
{
    MakePageApplication("korvane", "pages", {});
    StartKvweb();
    const fs::path upload = prefix.Path() / "upload";
    // 9u << 20 is 9 MiB and 11u << 20 is 11 MiB; one is accepted and the other refused with 413,
    // so the limit in force lies between them.
    for (const auto& [size, status] : {std::pair<std::size_t, int>{9u << 20, 200}, {11u << 20, 413}}) {
        std::ofstream(upload, std::ios::binary | std::ios::trunc) << std::string(size, 'u');
        EXPECT_EQ(Get("/korvane/hello", {"--data-binary", "@" + upload.string()}).status, status) << size;
    }

    // A lower limit set while it runs holds after the reload.
    platform::registry::Key server;
    platform::registry::Key::Open(platform::registry::RootKey::LocalMachine, webserver::WebServerKey,
                                  platform::registry::Access::ReadWrite, server);
    // The limit becomes 1 MiB while kvweb runs; the check waits until a 2 MiB upload is refused.
    server.SetDword("BodyLimitMiB", 1);
    std::ofstream(upload, std::ios::binary | std::ios::trunc) << std::string(2u << 20, 'u');
    EXPECT_TRUE(testsupport::Eventually([&] { return Get("/korvane/hello", {"--data-binary", "@" + upload.string()}).status == 413; }));
}

} // namespace
