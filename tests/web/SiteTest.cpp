// The site's handlers with the real web object, registered in the case's own prefix: sessions,
// CSRF tokens, roles, headers, escaping, and what the pages send to the filtering service.
#include "SiteHandlerFixture.h"
#include "domain/scanner/ScannerStatus.h"

#include <ctime>

#include <algorithm>
#include <malloc.h>
#include <thread>

using namespace sitetest;

namespace {

TEST_F(SiteTest, EveryAnswerCarriesTheSecurityHeaders)
{
    for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
             {"GET", "/login"}, {"GET", "/quarantine"}, {"POST", "/login"}, {"GET", "/nothing"}, {"PUT", "/login"}}) {
        const Answer answer = Send(method, path);
        EXPECT_NE(answer.Header("Content-Security-Policy").find("script-src 'self'"), std::string::npos) << path;
        EXPECT_EQ(answer.Header("Content-Security-Policy").find("unsafe-inline"), std::string::npos);
        EXPECT_EQ(answer.Header("X-Frame-Options"), "DENY") << path;
        EXPECT_EQ(answer.Header("Referrer-Policy"), "no-referrer") << path;
    }
}

TEST_F(SiteTest, SessionCookieIsHttpOnlyStrictAndSecureOnlyOverHttps)
{
    Answer answer = Send("GET", "/login");
    EXPECT_EQ(answer.status, 200);
    EXPECT_NE(answer.Header("Set-Cookie").find("; Path=/korvane/; HttpOnly; SameSite=Strict"), std::string::npos);
    EXPECT_EQ(answer.Header("Set-Cookie").find("Secure"), std::string::npos);
    token.clear();
    answer = Send("GET", "/login", {}, {}, true);
    EXPECT_NE(answer.Header("Set-Cookie").find("; Secure"), std::string::npos);
    // A known session gets no new cookie.
    EXPECT_TRUE(Send("GET", "/login").Header("Set-Cookie").empty());
}

TEST_F(SiteTest, PagesNeedASessionAndAdministratorPagesTheAdministrator)
{
    EXPECT_EQ(Send("GET", "/quarantine").status, 303);
    EXPECT_EQ(Send("GET", "/quarantine").Header("Location"), "/korvane/login");
    EXPECT_EQ(Send("GET", "/admin/status").Header("Location"), "/korvane/login");
    SignInAs("jo");
    for (const std::string path : {"/admin/status", "/admin", "/admin/settings"})
        EXPECT_EQ(Send("GET", path).status, 403) << path;
    EXPECT_EQ(Post("/admin/status", "action=stop").status, 403);
    EXPECT_EQ(Send("GET", "/quarantine").status, 200);
}

TEST_F(SiteTest, FormsWithoutTheirTokenAreRefused)
{
    Send("GET", "/login");
    for (const std::string& fields : {std::string("user=admin&password=korvane"), std::string("csrf=&user=admin&password=korvane"),
                                      std::string("csrf=0000&user=admin&password=korvane")}) {
        const Answer answer = Post("/login", fields, false);
        EXPECT_EQ(answer.status, 403) << fields;
        EXPECT_NE(answer.body.find("did not come from this site"), std::string::npos);
    }
    // Another session's token does not do either.
    const std::string mine = csrf;
    token.clear();
    Send("GET", "/login");
    EXPECT_EQ(Post("/login", "csrf=" + mine + "&user=admin&password=korvane", false).status, 403);
}

TEST_F(SiteTest, AdministratorSignInGivesANewTokenAndSignOutEndsIt)
{
    Send("GET", "/login");
    const std::string before = token;
    Answer answer = Post("/login", "user=admin&password=korvane");
    ASSERT_EQ(answer.status, 303);
    EXPECT_NE(token, before);
    EXPECT_FALSE(site.Sessions().Find(before));
    EXPECT_EQ(answer.Header("Location"), "/korvane/admin/status");
    EXPECT_EQ(Send("GET", "/login").Header("Location"), "/korvane/admin/status");
    const std::string signedIn = token;
    answer = Send("GET", "/admin/status");
    EXPECT_EQ(answer.status, 200);
    EXPECT_NE(answer.body.find("Sign out"), std::string::npos);
    EXPECT_NE(answer.body.find("<dt>Done</dt><dd>-1</dd>"), std::string::npos) << "no count written yet";
    {
        using namespace platform::registry;
        Key threads;
        ASSERT_EQ(Key::Create(RootKey::LocalMachine, std::string(ConfigKey) + "\\Threads", Access::ReadWrite, threads),
                  platform::err::Success);
        threads.SetDword("Waiting", 3);
        threads.SetDword("Processing", 2);
        threads.SetDword("Done", 41);
    }
    answer = Send("GET", "/admin/status");
    for (const char* shown : {"<dt>Waiting</dt><dd>3</dd>", "<dt>Processing</dt><dd>2</dd>", "<dt>Done</dt><dd>41</dd>"})
        EXPECT_NE(answer.body.find(shown), std::string::npos) << shown << "\n" << answer.body;
    EXPECT_EQ(Send("GET", "/logout").status, 303); // a link cannot sign out
    EXPECT_TRUE(site.Sessions().Find(signedIn));
    EXPECT_EQ(Post("/logout", "").Header("Location"), "/korvane/login");
    EXPECT_FALSE(site.Sessions().Find(signedIn));
}

TEST_F(SiteTest, WrongPasswordsMakeTheUserIdWaitWithAClearMessage)
{
    Send("GET", "/login");
    for (int i = 0; i < 5; ++i) {
        const Answer answer = Post("/login", "user=admin&password=wrong");
        EXPECT_EQ(answer.status, 200);
        EXPECT_NE(answer.body.find("The user id or password is not right."), std::string::npos);
    }
    const Answer answer = Post("/login", "user=admin&password=korvane");
    EXPECT_EQ(answer.status, 429);
    EXPECT_NE(answer.body.find("Too many failed sign-ins for this user id. Try again in 15 minutes."), std::string::npos);
    EXPECT_FALSE(site.Sessions().Find(token)->SignedIn());
}

// The limit counts per mailbox as the POP3 server sees it, and counts a try before the server
// answers it: spellings of one mailbox share one count, and tries sent at once count one each.
// The mail server greets late, so that every try sent at once has been let through or refused
// before the first answer comes.
TEST_F(SiteTest, SignInTriesCountPerMailboxBeforeTheMailServerAnswers)
{
    using namespace std::chrono_literals;
    testsupport::PeerConversation pop;
    pop.greeting = testsupport::PeerReply{{"+OK POP3 ready\r\n"}, 200ms};
    pop.replies = {testsupport::Reply("+OK\r\n"), testsupport::Reply("-ERR wrong password\r\n"),
                   testsupport::Reply("+OK bye\r\n")};
    testsupport::ScriptedPeer mailServer({pop});
    SetText("MailServerName", "127.0.0.1");
    MapPort(110, mailServer.Port());
    Send("GET", "/login");

    const struct {
        const char* what;
        std::vector<std::string> spellings; // one try each
        bool atOnce;
    } cases[] = {
        {"one after another", {"jo", "JO", "jo@anything", "Jo@Example.COM", "jO", "jo@elsewhere", "JO"}, false},
        {"eight at once", std::vector<std::string>(8, "mary"), true},
    };
    for (const auto& c : cases) {
        const int connectionsBefore = mailServer.Connections();
        std::vector<int> statuses(c.spellings.size());
        auto tryOne = [&](std::size_t i) {
            const std::string form = "csrf=" + csrf + "&user=" + c.spellings[i] + "&password=wrong";
            statuses[i] = Exchange("POST", "/login", {}, form, token).status;
        };
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < c.spellings.size(); ++i) {
            if (c.atOnce)
                threads.emplace_back(tryOne, i);
            else
                tryOne(i);
        }
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 5) << c.what;
        EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 429), static_cast<long>(c.spellings.size()) - 5) << c.what;
        EXPECT_EQ(mailServer.Connections() - connectionsBefore, 5) << c.what << ": only the tries let through reach it";
    }
}

// What visitors leave goes once their sessions expire: a sign-out leaves a message for the next
// page of a new session, and a visitor who never comes back for it must not leave it behind.
// Measured as the heap's bytes in use, with a site of its own (no web object: the sign-out needs
// none) on a clock of its own.
TEST_F(SiteTest, SignOutsWithoutReturnLeaveNothingOnceTheirSessionsExpire)
{
    using namespace std::chrono_literals;
    auto now = std::chrono::steady_clock::time_point{} + 1h;
    SiteSettings settings;
    settings.idleExpiry = 10min;
    Site quiet(settings, [] { return std::optional<WebObject>(); }, [&] { return now; });
    auto request = [&](const std::string& method, const std::string& path, const std::string& body,
                       const std::string& cookie) {
        std::vector<KvPageHeader> headers{{"CONTENT_TYPE", "application/x-www-form-urlencoded"}};
        if (!cookie.empty())
            headers.push_back({"HTTP_COOKIE", cookie.c_str()});
        const std::string full = "/korvane" + path;
        KvPageRequest raw{method.c_str(), full.c_str(), "", "/korvane", WEB_SOURCE_FOLDER, headers.data(),
                          headers.size(), body.data(), body.size(), "127.0.0.1", 0};
        return quiet.Handle(HttpRequest::From(raw)).status;
    };
    auto signOutsWithoutReturn = [&](int count) {
        for (int i = 0; i < count; ++i) {
            const Session session = quiet.Sessions().Open("jo");
            ASSERT_EQ(request("POST", "/logout", "csrf=" + session.csrfToken,
                              std::string(SessionCookie) + "=" + session.token), 303);
        }
        now += settings.idleExpiry;
        ASSERT_EQ(request("GET", "/", "", ""), 303); // a visitor without a cookie
    };
    signOutsWithoutReturn(1); // what the first request makes once
    const std::size_t idle = mallinfo2().uordblks;
    if (idle == 0)
        GTEST_SKIP() << "this allocator does not report the heap's use (a sanitizer's)";
    signOutsWithoutReturn(10000);
    const std::size_t after = mallinfo2().uordblks;
    EXPECT_LT(after, idle + 256 * 1024) << "held " << (after - idle) / 1024 << " KiB more after 10000 sign-outs";
}

TEST_F(SiteTest, QuarantineEscapesEveryFieldAndShowsDamagedFilesAsText)
{
    PutMessage("jo/jo@example.com/m1.tmp", "evil@x.org", "<script>alert(1)</script>", "<script>alert(2)</script>\r\n");
    PutMessage("jo/jo@example.com/m\"2.tmp", "a\"b@x.org", "quote ' \" & <b>");
    SignInAs("jo");
    Answer answer = Send("GET", "/quarantine");
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body.find("<script>alert"), std::string::npos);
    EXPECT_NE(answer.body.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    EXPECT_NE(answer.body.find("quote &apos; &quot; &amp; &lt;b&gt;"), std::string::npos);
    EXPECT_NE(answer.body.find("value=\"m&quot;2\""), std::string::npos);
    EXPECT_NE(answer.body.find("/korvane/message?id=m%222"), std::string::npos);
    answer = Send("GET", "/message", "id=m1");
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body.find("<script>alert"), std::string::npos);
    EXPECT_NE(answer.body.find("<pre class=\"body\">&lt;script&gt;alert(2)&lt;/script&gt;"), std::string::npos);
    EXPECT_NE(answer.body.find("<pre class=\"envelope\">HELO there"), std::string::npos);
    EXPECT_EQ(Send("GET", "/message", "id=..%2Fann%2Fm1").status, 404);
}

TEST_F(SiteTest, QuarantinePagesSearchesAndSortsTheWholeQuarantine)
{
    for (int i = 1; i <= 30; ++i)
        PutMessage("jo/jo@example.com/m" + std::to_string(i) + ".tmp", "s" + std::to_string(i) + "@x.org",
                   i == 3 ? "Quarterly report" : "offer " + std::to_string(i), "Body\r\n", 1765800000 + i * 60);
    SignInAs("jo");
    Answer answer = Send("GET", "/quarantine");
    EXPECT_NE(answer.body.find("30 messages"), std::string::npos);
    EXPECT_NE(answer.body.find("page 1 of 2"), std::string::npos);
    EXPECT_LT(answer.body.find("s30@x.org"), answer.body.find("s29@x.org")); // newest first
    EXPECT_EQ(answer.body.find("s3@x.org"), std::string::npos);               // on page 2
    answer = Send("GET", "/quarantine", "q=quarterly");
    EXPECT_NE(answer.body.find("s3@x.org"), std::string::npos);
    EXPECT_NE(answer.body.find("1 message match"), std::string::npos);
    answer = Send("GET", "/quarantine", "sort=sender&dir=asc&page=2");
    EXPECT_NE(answer.body.find("page 2 of 2"), std::string::npos);
    EXPECT_NE(answer.body.find("s9@x.org"), std::string::npos);
    answer = Send("GET", "/quarantine", "select=page");
    EXPECT_NE(answer.body.find("value=\"m30\" aria-label=\"Select\" checked"), std::string::npos);
}

TEST_F(SiteTest, TheSitesSettingsComeFromTheKeyWithinBoundsAndAreReadAgainAfterAWhile)
{
    using namespace std::chrono_literals;
    // Nothing stored: the defaults.
    SiteSettings read = SiteSettingsFromKey();
    EXPECT_EQ(read.pageSize, 25u);
    EXPECT_EQ(read.idleExpiry, 30min);
    // Values outside their bounds (written past the service, which refuses them) fall back too.
    SetNumber("SitePageSize", 100000);
    SetNumber("SiteSignInFailures", 0);
    SetText("SitePublicAddress", "https://jo:secret@mail.example.com/");
    read = SiteSettingsFromKey();
    EXPECT_EQ(read.pageSize, 25u);
    EXPECT_EQ(read.signInFailures, 5u);
    EXPECT_EQ(read.publicAddress, "");

    SetNumber("SitePageSize", 7);
    SetNumber("SiteIdleMinutes", 2);
    SetNumber("SiteSignInFailures", 2);
    SetNumber("SiteSignInWindow", 1);
    auto now = std::chrono::steady_clock::time_point{} + 1h;
    int reads = 0;
    Site timed({}, {}, [&] { return now; }, [&] {
        ++reads;
        return SiteSettingsFromKey();
    });
    timed.RefreshSettings();
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(timed.Settings().pageSize, 7u);
    SetNumber("SitePageSize", 9);
    now += Site::SettingsRefresh - 1s;
    timed.RefreshSettings();
    EXPECT_EQ(timed.Settings().pageSize, 7u);
    now += 1s;
    timed.RefreshSettings();
    EXPECT_EQ(reads, 2);
    EXPECT_EQ(timed.Settings().pageSize, 9u);
    // The idle expiry and the per-user-id limit follow the key.
    const std::string session = timed.Sessions().Open("jo").token;
    now += 119s;
    EXPECT_TRUE(timed.Sessions().Find(session));
    now += 120s;
    EXPECT_FALSE(timed.Sessions().Find(session));
    EXPECT_EQ(timed.Throttle().TakeTry("jo"), 0);
    EXPECT_EQ(timed.Throttle().SecondsUntilAllowed("jo"), 0);
    EXPECT_EQ(timed.Throttle().TakeTry("jo"), 0);
    EXPECT_EQ(timed.Throttle().SecondsUntilAllowed("jo"), 60);
}

TEST_F(SiteTest, TheStoredPageSizePagesTheQuarantine)
{
    for (int i = 1; i <= 12; ++i)
        PutMessage("jo/jo@example.com/m" + std::to_string(i) + ".tmp", "s" + std::to_string(i) + "@x.org", "offer",
                   "Body\r\n", 1765800000 + i * 60);
    SetNumber("SitePageSize", 5);
    site.Apply(SiteSettingsFromKey());
    SignInAs("jo");
    const Answer answer = Send("GET", "/quarantine", "page=3");
    EXPECT_NE(answer.body.find("page 3 of 3"), std::string::npos);
    EXPECT_NE(answer.body.find("s2@x.org"), std::string::npos);
    EXPECT_EQ(answer.body.find("s3@x.org"), std::string::npos); // on page 2
}

TEST_F(SiteTest, AnHttpsPublicAddressMakesTheCookieSecureBehindAPlainProxy)
{
    SiteSettings settings;
    settings.publicAddress = "https://mail.example.com/korvane/";
    site.Apply(settings);
    EXPECT_NE(Send("GET", "/login").Header("Set-Cookie").find("; Secure"), std::string::npos);
    token.clear();
    settings.publicAddress = "http://mail.example.com/korvane/";
    site.Apply(settings);
    EXPECT_EQ(Send("GET", "/login").Header("Set-Cookie").find("Secure"), std::string::npos);
}

TEST_F(SiteWithServiceTest, GetNeverChangesAnything)
{
    PutMessage("jo/jo@example.com/m1.tmp", "a@x.org", "Hi");
    SignInAs("jo");
    Send("GET", "/quarantine", "action=delete&id=m1&csrf=" + csrf);
    Send("GET", "/friends", "action=add&entry=a@x.org&csrf=" + csrf);
    Send("GET", "/admin/status", "action=stop&csrf=" + csrf);
    EXPECT_EQ(service->Connections(), 0);
}

TEST_F(SiteWithServiceTest, DeleteSendsOnlyTheUsersOwnSelectedMessages)
{
    PutMessage("jo/jo@example.com/m1.tmp", "a@x.org", "Hi");
    PutMessage("jo/jo@example.com/m2.tmp", "b@x.org", "Hello");
    PutMessage("ann/ann@example.com/m9.tmp", "c@x.org", "Other");
    SignInAs("jo");
    const Answer answer = Post("/quarantine", "action=delete&id=m1&id=m9&id=m1");
    EXPECT_EQ(answer.status, 303);
    const std::string sent = Received();
    EXPECT_NE(sent.find("UID0000000002jo"), std::string::npos) << sent;
    EXPECT_NE(sent.find("DEL0000000002m1"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("m9"), std::string::npos);
    EXPECT_EQ(sent.find("m2"), std::string::npos);
    EXPECT_NE(Send("GET", "/quarantine").body.find("Deleted 1 message."), std::string::npos);
}

TEST_F(SiteWithServiceTest, DeleteAllTakesEveryMatchOfTheSearch)
{
    PutMessage("jo/jo@example.com/m1.tmp", "a@x.org", "Lottery win");
    PutMessage("jo/jo@example.com/m2.tmp", "b@x.org", "Hello");
    PutMessage("jo/jo@example.com/m3.tmp", "c@x.org", "lottery again");
    SignInAs("jo");
    EXPECT_EQ(Post("/quarantine", "action=delete&scope=all&q=LOTTERY").status, 303);
    const std::string sent = Received();
    EXPECT_NE(sent.find("DEL0000000002m1"), std::string::npos);
    EXPECT_NE(sent.find("DEL0000000002m3"), std::string::npos);
    EXPECT_EQ(sent.find("DEL0000000002m2"), std::string::npos);
}

TEST_F(SiteWithServiceTest, ListEntriesGoToTheServiceAndBadOnesAreRefused)
{
    SignInAs("jo");
    EXPECT_EQ(Post("/friends", "action=add&entry=pal%40x.org").status, 303);
    EXPECT_EQ(Post("/phrases", "action=add&entry=weekly+report").status, 303);
    EXPECT_EQ(Post("/friends", "action=add&entry=a%0D%0AQIT").status, 303);
    EXPECT_NE(Send("GET", "/friends").body.find("must be on one line"), std::string::npos);
    EXPECT_EQ(Post("/friends", "action=add&entry=" + std::string(256, 'a')).status, 303);
    EXPECT_NE(Send("GET", "/friends").body.find("longer than 255 bytes"), std::string::npos);
    const std::string sent = Received();
    EXPECT_NE(sent.find("AFD0000000009pal@x.org"), std::string::npos) << sent;
    EXPECT_NE(sent.find("AAP0000000013weekly report"), std::string::npos) << sent;
    EXPECT_EQ(service->Connections(), 2);
}

TEST_F(SiteWithServiceTest, AddressBookUploadsAreBounded)
{
    SignInAs("jo");
    auto upload = [&](const std::string& content) {
        const std::string body = "--b\r\nContent-Disposition: form-data; name=\"csrf\"\r\n\r\n" + csrf +
                                 "\r\n--b\r\nContent-Disposition: form-data; name=\"action\"\r\n\r\nupload\r\n"
                                 "--b\r\nContent-Disposition: form-data; name=\"book\"; filename=\"book.csv\"\r\n\r\n" +
                                 content + "\r\n--b--\r\n";
        EXPECT_EQ(Send("POST", "/friends", {}, body, false, "multipart/form-data; boundary=b").status, 303);
        return Send("GET", "/friends").body;
    };
    EXPECT_NE(upload(std::string(1024 * 1024 + 1, 'x')).find("larger than 1024 KiB"), std::string::npos);
    std::string rows;
    for (int i = 0; i <= 10000; ++i)
        rows += "a\n";
    EXPECT_NE(upload(rows).find("more than 10000 lines"), std::string::npos);
    EXPECT_EQ(service->Connections(), 0);
    EXPECT_NE(upload("First Name,E-mail Address\r\nPal,pal@x.org\r\n").find("handed to the filtering service"), std::string::npos);
}

TEST_F(SiteWithServiceTest, SettingsMapTheirNamesReadBackAndNeverShowThePassword)
{
    SetText("MailServerName", "mail.example.com");
    SetText("UserName", "mailer");
    SetText("Password", korvane::ScrambleWhole("s3cret-pass"));
    SignInAs("admin");
    Answer answer = Send("GET", "/admin/settings");
    ASSERT_EQ(answer.status, 200);
    EXPECT_NE(answer.body.find("value=\"mail.example.com\""), std::string::npos);
    EXPECT_NE(answer.body.find("value=\"C:\\Spam\\\""), std::string::npos);
    EXPECT_EQ(answer.body.find("s3cret-pass"), std::string::npos);
    // This service stores nothing, so the read-back says so.
    answer = Post("/admin/settings", "mailServer=mx.example.com&mailUser=mailer&spamFolder=D%3A%5CQ&mailPassword=n3w");
    EXPECT_EQ(answer.status, 303);
    const std::string sent = Received();
    EXPECT_NE(sent.find("SET0000000029MailServerName mx.example.com"), std::string::npos) << sent;
    EXPECT_NE(sent.find("SET0000000013MailPath D:\\Q"), std::string::npos) << sent;
    EXPECT_NE(sent.find("SET0000000012Password n3w"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("UserName"), std::string::npos) << sent; // unchanged, not sent
    answer = Send("GET", "/admin/settings");
    EXPECT_NE(answer.body.find("Not stored by the filtering service: Mail server, Quarantine folder."), std::string::npos);
    EXPECT_EQ(answer.body.find("n3w"), std::string::npos);
}

TEST_F(SiteWithServiceTest, TheSitesSettingsAreShownSavedThroughTheServiceAndReadBackFromTheKey)
{
    SetNumber("SitePageSize", 40);
    SetText("SitePublicAddress", "https://mail.example.com/korvane/");
    SignInAs("admin");
    Answer answer = Send("GET", "/admin/settings");
    ASSERT_EQ(answer.status, 200);
    EXPECT_NE(answer.body.find("name=\"SitePageSize\" value=\"40\" type=\"number\" min=\"5\" max=\"500\""),
              std::string::npos);
    EXPECT_NE(answer.body.find("name=\"SiteIdleMinutes\" value=\"30\""), std::string::npos); // the default
    EXPECT_NE(answer.body.find("value=\"https://mail.example.com/korvane/\""), std::string::npos);
    // Only changed fields travel; this service stores nothing, so the read-back says so.
    answer = Post("/admin/settings", "SitePageSize=40&SiteIdleMinutes=10&SitePublicAddress=http%3A%2F%2Fgw.example.com%2F");
    EXPECT_EQ(answer.status, 303);
    const std::string sent = Received();
    EXPECT_NE(sent.find("SET0000000018SiteIdleMinutes 10"), std::string::npos) << sent;
    EXPECT_NE(sent.find("SET0000000040SitePublicAddress http://gw.example.com/"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("SitePageSize"), std::string::npos) << sent;
    // Fields not in the form are left alone.
    EXPECT_EQ(sent.find("SiteSignInRate"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("MailPath"), std::string::npos) << sent;
    answer = Send("GET", "/admin/settings");
    EXPECT_NE(answer.body.find("Not stored by the filtering service: Idle minutes before a session ends, "
                               "The site&apos;s public address."),
              std::string::npos)
        << answer.body;
}

TEST_F(SiteWithServiceTest, TheScannersSettingsAreShownAndSavedThroughTheService)
{
    SetText("RejectScore", "20.5");
    SignInAs("admin");
    Answer answer = Send("GET", "/admin/settings");
    ASSERT_EQ(answer.status, 200);
    EXPECT_NE(answer.body.find("name=\"SpamScoreDefault\" value=\"6.0\""), std::string::npos) << answer.body;
    EXPECT_NE(answer.body.find("name=\"RejectScore\" value=\"20.5\""), std::string::npos);
    EXPECT_NE(answer.body.find("name=\"ScannerTimeout\" value=\"10\" type=\"number\" min=\"1\" max=\"120\""),
              std::string::npos);
    EXPECT_NE(answer.body.find("<select id=\"ScannerUseDns\" name=\"ScannerUseDns\"><option value=\"1\" selected>"),
              std::string::npos);
    // "20.5" unchanged travels not; "7" is sent as typed and read back in the service's form.
    answer = Post("/admin/settings", "SpamScoreDefault=7&RejectScore=20.5&ScannerUseDns=0");
    EXPECT_EQ(answer.status, 303);
    const std::string sent = Received();
    EXPECT_NE(sent.find("SET0000000018SpamScoreDefault 7"), std::string::npos) << sent;
    EXPECT_NE(sent.find("SET0000000015ScannerUseDns 0"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("RejectScore"), std::string::npos) << sent;
    EXPECT_NE(Send("GET", "/admin/settings").body.find("Not stored by the filtering service: Spam threshold of accounts"),
              std::string::npos);
}

TEST_F(SiteWithServiceTest, TheStatusPageShowsTheScannerAsKvscanKeepsIt)
{
    SignInAs("admin");
    EXPECT_NE(Send("GET", "/admin/status").body.find("The scanner has not run yet."), std::string::npos);
    korvane::scanner::ScannerStatus status;
    status.state = korvane::scanner::ScannerState::Running;
    status.version = "3.4";
    status.learnedSpam = 12;
    status.learnedGood = 345;
    status.updated = static_cast<std::int64_t>(std::time(nullptr));
    ASSERT_TRUE(korvane::scanner::WriteScannerStatus(status));
    std::string body = Send("GET", "/admin/status").body;
    EXPECT_NE(body.find("The scanner is running."), std::string::npos) << body;
    EXPECT_NE(body.find("rspamd 3.4"), std::string::npos);
    EXPECT_NE(body.find("<dd id=\"learned-spam\">12</dd>"), std::string::npos);
    EXPECT_NE(body.find("<dd id=\"learned-good\">345</dd>"), std::string::npos);
    // A running state that nobody has written for long is not believed.
    status.updated -= 600;
    ASSERT_TRUE(korvane::scanner::WriteScannerStatus(status));
    body = Send("GET", "/admin/status").body;
    EXPECT_NE(body.find("has not reported for 10 minutes"), std::string::npos) << body;
}

TEST_F(SiteWithServiceTest, AnAccountsThresholdIsSetOnItsPage)
{
    SignInAs("admin");
    Answer answer = Send("GET", "/admin/account", "id=mary");
    ASSERT_EQ(answer.status, 200);
    EXPECT_NE(answer.body.find("name=\"spamScore\" value=\"\""), std::string::npos) << answer.body;
    EXPECT_EQ(Post("/admin/account", "id=mary&action=threshold&spamScore=4.5").status, 303);
    const std::string sent = Received();
    EXPECT_NE(sent.find("SSC0000000017         4mary4.5"), std::string::npos) << sent;
    EXPECT_EQ(Post("/admin/account", "id=mary&action=threshold&spamScore=").status, 303);
    EXPECT_NE(Received().find("SSC0000000014         4mary"), std::string::npos);
}

TEST_F(SiteWithServiceTest, AdministratorListsAndPasswordGoToTheService)
{
    SignInAs("admin");
    EXPECT_EQ(Post("/admin/domains", "action=add&entry=example.com").status, 303);
    EXPECT_EQ(Post("/admin/fromfilters", "action=add&entry=spam%40x.org").status, 303);
    EXPECT_EQ(Post("/admin/accounts", "action=delete&entry=ann").status, 303);
    EXPECT_EQ(Post("/admin/password", "password=one&again=two").status, 303);
    EXPECT_NE(Send("GET", "/admin/password").body.find("The two passwords are not the same."), std::string::npos);
    EXPECT_EQ(service->Connections(), 3);
    EXPECT_EQ(Post("/admin/password", "password=n3w-admin&again=n3w-admin").status, 303);
    const std::string sent = Received();
    EXPECT_NE(sent.find("ADN0000000011example.com"), std::string::npos) << sent;
    EXPECT_NE(sent.find("AFF0000000010spam@x.org"), std::string::npos) << sent;
    EXPECT_NE(sent.find("DEA0000000003ann"), std::string::npos) << sent;
    EXPECT_NE(sent.find("SAP0000000009" + korvane::ScrambleWhole("n3w-admin")), std::string::npos) << sent;
}

TEST_F(SiteWithServiceTest, TheAdministratorWorksOnAnAccountsQuarantineAndListsOnlyWhenAsked)
{
    PutMessage("ann/ann@example.com/a1.tmp", "x@y.org", "For ann");
    SignInAs("jo");
    EXPECT_EQ(Post("/admin/workon", "id=ann").status, 403);
    EXPECT_EQ(Send("GET", "/quarantine").body.find("For ann"), std::string::npos);
    SignInAs("admin");
    EXPECT_EQ(Send("GET", "/quarantine").body.find("For ann"), std::string::npos);
    EXPECT_EQ(Post("/admin/workon", "id=ann").Header("Location"), "/korvane/quarantine");
    Answer answer = Send("GET", "/quarantine");
    EXPECT_NE(answer.body.find("For ann"), std::string::npos);
    EXPECT_NE(answer.body.find("working on the quarantine and lists of <strong>ann</strong>"), std::string::npos);
    EXPECT_EQ(Post("/friends", "action=add&entry=pal%40x.org").status, 303);
    EXPECT_NE(Received().find("UID0000000003ann\r\nKVE 1.0AFD"), std::string::npos) << Received();
    EXPECT_EQ(Post("/admin/workon", "id=").Header("Location"), "/korvane/admin/accounts");
    EXPECT_EQ(Send("GET", "/quarantine").body.find("For ann"), std::string::npos);
}

} // namespace
