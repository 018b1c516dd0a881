// Every method of the web object called by name through IDispatch, as the web site's pages call
// it, against the real filtering service in-process, each checked by its effect: a method bound to
// the wrong member fails here even when its signature matches.
#include "../ObjectFixture.h"
#include "CommandServer.h"
#include "core/MethodTable.h"
#include "domain/config/Scramble.h"
#include "files/PathTranslation.h"
#include "services/ServiceManager.h"
#include "services/ServiceRecord.h"
#include "support/Eventually.h"
#include "support/ScriptedPeer.h"
#include "text/CodePage.h"

#include <arpa/inet.h>
#include <csignal>
#include <functional>
#include <set>
#include <thread>

using namespace platform::com;
using namespace std::chrono_literals;

namespace {

// Name under which the service is installed and its live record is looked up. TearDown kills
// whatever process that record names.
constexpr const char* Service = "Korvane Enterprise";

class EveryMethodTest : public ObjectFixture {
protected:
    void SetUp() override
    {
        ObjectFixture::SetUp();
        // Points the program folder at C:\Korvane\, matching the directory created below under the
        // prefix's drive_c.
        SetConfigText("Program Path", "C:\\Korvane\\");
        SetConfigText("KorvaneServer", "127.0.0.1");
        SetConfigText("MailServerName", "127.0.0.2");
        // Debug Mode 1 turns the log on, which the LogMsg check in the main test depends on.
        SetConfigDword("Debug Mode", 1);
        std::filesystem::create_directories(prefix.Path() / "drive_c" / "Korvane");
        kvserver::ServerOptions options;
        options.address.s_addr = htonl(INADDR_LOOPBACK);
        options.idleLimit = 2s;
        ASSERT_EQ(server.Start(options), platform::err::Success);
        // The object dials port 25, and this points that port at the command server's own port.
        MapPort(25, server.Port());
        // The instance is created only after the settings are written and the server is up.
        ASSERT_EQ(CreateInstance(), S_OK);
    }

    void TearDown() override
    {
        // The service started in the service-control part may still be running. Killing its
        // recorded pid keeps it from outliving the test.
        if (auto record = platform::services::ReadLiveRecord(Service))
            ::kill(record->pid, SIGKILL);
    }

    HRESULT CreateInstance()
    {
        // Goes to the in-process factory instead of dlopen, so Object() can cast the result to the
        // implementation class.
        return korvane::TheClassFactory().CreateInstance(nullptr, IID_IDispatch, object.Receive());
    }

    // Calls `name` as a page does: its DISPID by name, then Invoke with every argument as text.
    // The result as text; "(none)" when the method gave none.
    std::string Call(const std::string& name, const std::vector<std::string>& arguments = {})
    {
        // Recorded so the final check can compare the names called with the whole method table.
        called.insert(name);
        // Widening each byte is enough because every method name is ASCII.
        const std::u16string wide(name.begin(), name.end());
        const char16_t* names[] = {wide.c_str()};
        DispId id = DispIdUnknown;
        EXPECT_EQ(object->GetIDsOfNames(IID_IUnknown, names, 1, 0, &id), S_OK) << name;
        std::vector<Variant> values;
        for (auto it = arguments.rbegin(); it != arguments.rend(); ++it)
            values.push_back(MakeBstrVariant(platform::Utf8ToUtf16(*it)));
        DispParams parameters;
        parameters.arguments = values.data();
        parameters.argumentCount = static_cast<std::uint32_t>(values.size());
        Variant result;
        std::uint32_t argumentError = 0;
        // Any Invoke failure, a wrong argument count included, shows up here with the method's
        // name.
        EXPECT_EQ(object->Invoke(id, IID_IUnknown, 0, dispatchFlags::Method, &parameters, &result, &argumentError), S_OK)
            << name;
        std::string text = "(none)";
        // Login answers in I2 and counts such as GetHeaderCount answer in I4. Any other result
        // type also reads as "(none)".
        if (result.type == vt::Bstr)
            text = platform::Utf16ToUtf8(BstrView(result.bstr));
        else if (result.type == vt::I2)
            text = std::to_string(result.i2);
        else if (result.type == vt::I4)
            text = std::to_string(result.i4);
        // Call owns the result and each argument variant, so all of them are cleared before the
        // text is returned.
        VariantClear(result);
        for (Variant& value : values)
            VariantClear(value);
        return text;
    }

    korvane::KorvaneEnterprise& Object()
    {
        // Valid only because the instance came from the in-process factory. It lets the test read
        // state such as CurrentUserId, which IDispatch does not expose.
        return *static_cast<korvane::KorvaneEnterprise*>(static_cast<korvane::IKorvaneEnterprise*>(object.Get()));
    }

    std::string RegistryText(const std::string& subKey, const std::string& name)
    {
        using namespace platform::registry;
        Key key;
        std::string text;
        // An empty subKey reads the configuration key itself, as for AdminPwd. Otherwise a sub-key
        // such as "Accounts\\mary" is appended after a backslash.
        const std::string path = std::string(korvane::config::KeyPath) + (subKey.empty() ? "" : "\\" + subKey);
        // A missing key or value leaves text empty, which the checks compare against. Reads are
        // bounded at 1024.
        if (Key::Open(RootKey::LocalMachine, path, Access::Read, key) == platform::err::Success)
            key.QueryString(name, 1024, text);
        return text;
    }

    bool HasDomain(const std::string& domain)
    {
        using namespace platform::registry;
        Key key;
        std::uint32_t size = 0;
        // Only the value's presence matters, since null type and data ask for its size alone. A
        // missing Domains key counts as no domain.
        return Key::Open(RootKey::LocalMachine, std::string(korvane::config::KeyPath) + "\\Domains", Access::Read, key) ==
                   platform::err::Success &&
               key.QueryValue(domain, nullptr, nullptr, &size) == platform::err::Success;
    }

    void InstallTestService()
    {
        using namespace platform::services;
        ServiceManager manager;
        ASSERT_EQ(ServiceManager::Open(ManagerAccess::All, manager), platform::err::Success);
        std::string image;
        // The service image is the canonical path of the test service, converted to the Windows
        // form the service manager takes.
        ASSERT_EQ(platform::files::ToWindowsPath(std::filesystem::canonical(TEST_SERVICE_PATH).string(), image),
                  platform::err::Success);
        ServiceHandle service;
        // Demand start means the service runs only when StartKorvane asks, so its status begins as
        // not running.
        ASSERT_EQ(manager.CreateService(Service, Service, StartType::Demand, image, service), platform::err::Success);
    }

    std::string StatusOnceSettled(const std::string& wanted)
    {
        std::string status;
        // GetServerStatus is polled until it gives the wanted text. If that never happens, the
        // last status returned shows in the caller's check.
        testsupport::Eventually([&] { return (status = Call("GetServerStatus")) == wanted; });
        return status;
    }

    // Declared before object, so object is destroyed before server.
    kvserver::CommandServer server;
    ComPtr<IDispatch> object;
    std::set<std::string> called;
};

TEST_F(EveryMethodTest, EachMethodByNameDoesItsOwnWork)
{
    PutMessage("jo/jo@example.com/1001.tmp", "ann@example.org", "first");
    PutMessage("jo/jo@example.com/1002.tmp", "bob@example.org", "second");

    // The quarantine, as the user jo.
    Call("SetCurrentUser", {"jo"});
    EXPECT_EQ(Object().CurrentUserId(), "jo");
    // The index seen here holds only the two files present so far.
    EXPECT_EQ(Call("GetHeaderCount"), "2");
    PutMessage("jo/jo@example.com/1003.tmp", "cy@example.org", "third");
    EXPECT_EQ(Call("GetHeaderCount"), "2") << "the index is kept until a refresh";
    Call("Refresh");
    EXPECT_EQ(Object().MessageIndex().size(), 3u);
    EXPECT_EQ(DecodeHeaderLines(Call("GetHeaders")).size(), 3u);
    const auto some = DecodeHeaderLines(Call("GetHeadersByNum", {"1", "2"}));
    EXPECT_EQ(some.size(), 2u);
    const auto one = DecodeHeaderLines(Call("GetHeaderByMsgId", {"1002"}));
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].messageId, "1002");
    // The subject keeps the space that followed "Subject:", so the decoded field begins with a
    // blank.
    EXPECT_EQ(one[0].subject, " second");
    EXPECT_NE(Call("GetMsg", {"1003"}).find("Subject: third"), std::string::npos);
    Call("DeleteMsg", {"1003"});
    EXPECT_FALSE(std::filesystem::exists(Spam() / "jo/jo@example.com/1003.tmp"));

    // Salvage: the mail server on 127.0.0.2 takes the message, then the service deletes it. The
    // object's HELO comes first, then the file's own HELO, MAIL, RCPT and DATA.
    {
        testsupport::PeerConversation smtp{testsupport::Reply("220 mail ready\r\n"), false, {},
                                           testsupport::Reply("250 ok\r\n"), true};
        // The seven replies answer, in order, the object's HELO, the file's HELO, MAIL, RCPT,
        // DATA, the end of the message and QUIT.
        for (const char* reply : {"250 hello\r\n", "250 hello again\r\n", "250 ok\r\n", "250 ok\r\n", "354 go on\r\n",
                                  "250 queued\r\n", "221 bye\r\n"})
            smtp.replies.push_back(testsupport::Reply(reply));
        testsupport::ScriptedPeer mail({smtp}, "127.0.0.2", server.Port());
        Call("SalvageMsg", {"1001"});
        // Stopped before inspection, so the received conversation is complete.
        mail.Stop();
        ASSERT_EQ(mail.Received().size(), 1u);
        EXPECT_NE(mail.Received()[0].find("Subject: first"), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(Spam() / "jo/jo@example.com/1001.tmp"));
    }

    // The user's own lists.
    Call("AddFriend", {"a@b.c"});
    // A list comes back as one string with each entry ending in CRLF, and as an empty string when
    // the list is empty.
    EXPECT_EQ(Call("GetFriendsList"), "a@b.c\r\n");
    Call("DeleteFriend", {"a@b.c"});
    EXPECT_EQ(Call("GetFriendsList"), "");
    Call("AddAcceptablePhrase", {"free lunch"});
    EXPECT_EQ(Call("GetAcceptablePhrases"), "free lunch\r\n");
    Call("DeleteAcceptablePhrase", {"free lunch"});
    EXPECT_EQ(Call("GetAcceptablePhrases"), "");
    // CSV with a header line. Only the Email column becomes friends, in file order.
    Call("ImportAddressBook", {"Name,Email\r\nAnn,ann@x.com\r\nBob,bob@x.com\r\n"});
    EXPECT_EQ(Call("GetFriendsList"), "ann@x.com\r\nbob@x.com\r\n");

    Call("LogMsg", {"a line from the page"});
    EXPECT_NE(LogText().find("a line from the page"), std::string::npos);
    Call("Logoff");
    EXPECT_EQ(Object().CurrentUserId(), "");

    // The administrator.
    // The administrator's sign-in checks the password only; the page then makes him current.
    EXPECT_EQ(Call("Login", {"admin", "wrong"}), "0");
    EXPECT_EQ(Call("Login", {"admin", "korvane"}), "1");
    Call("SetCurrentUser", {"admin"});
    Call("AddFromFilter", {"*@spam.example"});
    Call("AddBodyFilter", {"viagra"});
    Call("AddBodyFilter", {"lottery"});
    EXPECT_EQ(Call("GetFromFilters"), "*@spam.example\r\n");
    EXPECT_EQ(Call("GetBodyFilters"), "viagra\r\nlottery\r\n");
    Call("DeleteBodyFilter", {"viagra"});
    EXPECT_EQ(Call("GetBodyFilters"), "lottery\r\n");
    Call("DeleteFromFilter", {"*@spam.example"});
    EXPECT_EQ(Call("GetFromFilters"), "");

    Call("AddAccount", {"mary"});
    EXPECT_TRUE(std::filesystem::is_directory(Spam() / "mary"));
    EXPECT_NE(Call("GetAccounts").find("mary\r\n"), std::string::npos);
    Call("AddEmailAddress", {"mary", "mary@example.com"});
    Call("AddEmailAddress", {"mary", "m@example.com"});
    EXPECT_NE(Call("GetEmailAddresses", {"mary"}).find("mary@example.com\r\n"), std::string::npos);
    Call("DeleteEmailAddress", {"mary", "mary@example.com"});
    EXPECT_EQ(Call("GetEmailAddresses", {"mary"}), "m@example.com\r\n");
    Call("SaveAccountData", {"mary", "pop.example.com", "pass word", "1"});
    EXPECT_EQ(Call("GetAltServer", {"mary"}), "pop.example.com");
    EXPECT_EQ(Call("GetAltPwd", {"mary"}), "pass word");
    EXPECT_EQ(Call("GetSkipAccount", {"mary"}), "1");
    // The digest: the administrator's default (off, then on) until the account has a choice of
    // its own.
    EXPECT_EQ(Call("GetDigestChoice", {"mary"}), "0");
    // Raising DigestDefault changes the answer for an account without a choice of its own, so the
    // default is read at call time.
    SetConfigDword("DigestDefault", 1);
    EXPECT_EQ(Call("GetDigestChoice", {"mary"}), "1");
    // Saving 0 stores the text "0" under the account's key. From then on the account's choice
    // outranks the default of 1.
    Call("SaveDigestChoice", {"mary", "0"});
    EXPECT_EQ(RegistryText("Accounts\\mary", "Digest"), "0");
    EXPECT_EQ(Call("GetDigestChoice", {"mary"}), "0");
    Call("SaveDigestChoice", {"mary", "1"});
    EXPECT_EQ(Call("GetDigestChoice", {"mary"}), "1");
    // The spam threshold: the default until the account has one of its own.
    EXPECT_EQ(Call("GetSpamScore", {"mary"}), "");
    Call("SaveSpamScore", {"mary", "7.5"});
    EXPECT_EQ(RegistryText("Accounts\\mary", "SpamScore"), "7.5");
    EXPECT_EQ(Call("GetSpamScore", {"mary"}), "7.5");
    // Saving an empty score brings back the empty answer, so the default applies again.
    Call("SaveSpamScore", {"mary", ""});
    EXPECT_EQ(Call("GetSpamScore", {"mary"}), "");
    Call("DeleteAccount", {"mary"});
    EXPECT_FALSE(std::filesystem::exists(Spam() / "mary"));

    // The Directory Name (ALEE) becomes the account folder and the SMTP: address becomes its
    // mailbox folder.
    Call("ImportMailboxes", {"Obj-Class,First,Last,Display,Alias,Directory Name,Primary Windows NT Account,"
                             "E-mail Addresses,Secondary-Proxy-Addresses,Home-Server\r\n"
                             "Mailbox,Ann,Lee,Ann Lee,alee,ALEE,DOMAIN\\alee,SMTP:ann@example.com,,srv\r\n"});
    EXPECT_TRUE(std::filesystem::is_directory(Spam() / "ALEE" / "ann@example.com"));
    // No directory server listens on 127.0.0.3: the query says so and creates nothing.
    EXPECT_NE(Call("QueryServerForMailboxes", {"127.0.0.3", "reader", "pw"}), "");

    Call("SaveAdminPwd", {"secret"});
    // The password is stored scrambled by ScrambleWhole, not as given.
    EXPECT_EQ(RegistryText("", "AdminPwd"), korvane::ScrambleWhole("secret"));
    Call("SaveServerSetting", {"MailServerName", "mail.example.com"});
    EXPECT_EQ(Call("GetSettingValue", {"MailServerName"}), "mail.example.com");
    Call("AddDomain", {"example.com"});
    EXPECT_TRUE(HasDomain("example.com"));
    Call("AddDomain", {"example.org"});
    Call("DeleteDomain", {"example.com"});
    EXPECT_FALSE(HasDomain("example.com"));
    EXPECT_TRUE(HasDomain("example.org"));
    // The update's outcome text is never empty, and it matches what the update records in
    // NetUpdateError.
    const std::string updateOutcome = Call("SilentNetUpdate");
    EXPECT_NE(updateOutcome, "");
    EXPECT_EQ(updateOutcome, RegistryText("", "NetUpdateError"));

    // Service control, on a stand-in service under the filtering service's name.
    InstallTestService();
    EXPECT_EQ(Call("GetServerStatus"), "The service is not running.");
    // Start and Stop answer with an empty string once the request is made. The status lags behind
    // and is waited for.
    EXPECT_EQ(Call("StartKorvane"), "");
    EXPECT_EQ(StatusOnceSettled("The service is running."), "The service is running.");
    EXPECT_EQ(Call("StopKorvane"), "");
    EXPECT_EQ(StatusOnceSettled("The service is not running."), "The service is not running.");

    // Every method of the table was called by its name.
    std::set<std::string> all;
// The macro table expands once per entry, collecting each method's name as a string. The count of
// 50 makes an added or dropped method fail here.
#define KORVANE_METHOD_NAME(name, dispid, member, parameters) all.insert(#name);
    KORVANE_ENTERPRISE_METHODS(KORVANE_METHOD_NAME)
#undef KORVANE_METHOD_NAME
    EXPECT_EQ(all.size(), 50u);
    // Equality also catches a name called above that the table lacks.
    EXPECT_EQ(called, all);
}

} // namespace

namespace {

// A page host runs many threads, each with an instance of its own: sign-in, listing, reading and
// list changes all at once, with nothing lost and nothing mixed up.
TEST_F(EveryMethodTest, EightThreadsEachWithItsOwnInstance)
{
    // Each thread's user has three messages with ids t*10 to t*10+2, and each subject carries the
    // thread's number. For thread 3 that is ids 30, 31 and 32 with subject "subject 3", so a
    // foreign header is recognisable.
    constexpr int Threads = 8;
    for (int t = 0; t < Threads; ++t)
        for (int m = 0; m < 3; ++m)
            PutMessage("user" + std::to_string(t) + "/u@example.com/" + std::to_string(t * 10 + m) + ".tmp",
                       "s@example.org", "subject " + std::to_string(t));
    // One slot per thread, written only by that thread and read after join, so no locking is
    // needed.
    std::vector<std::string> failures(Threads);
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&, t] {
            ComPtr<IDispatch> own;
            if (korvane::TheClassFactory().CreateInstance(nullptr, IID_IDispatch, own.Receive()) != S_OK) {
                failures[t] = "no instance";
                return;
            }
            // Calls the implementation's methods directly instead of going through Invoke.
            auto& instance = *static_cast<korvane::KorvaneEnterprise*>(static_cast<korvane::IKorvaneEnterprise*>(own.Get()));
            const std::string user = "user" + std::to_string(t);
            // A method that gives no text result reads as "(none)".
            auto text = [&](auto call) { return TextResult(call).value_or("(none)"); };
            Bstr admin(u"admin"), password(u"korvane"), userId(platform::Utf8ToUtf16(user));
            // Admin sign-in and the switch to the thread's own user repeat five times, so they
            // interleave with other threads' reads and writes.
            for (int round = 0; round < 5; ++round) {
                std::int16_t loggedIn = 0;
                instance.Login(admin.Get(), password.Get(), Out<std::int16_t>(&loggedIn));
                if (loggedIn != 1)
                    failures[t] += "admin sign-in refused; ";
                instance.SetCurrentUser(userId.Get());
                std::int32_t count = 0;
                // Refreshed before counting, so each round counts a fresh index.
                instance.Refresh();
                instance.GetHeaderCount(Out<std::int32_t>(&count));
                if (count != 3)
                    failures[t] += "count " + std::to_string(count) + "; ";
                const auto headers = DecodeHeaderLines(text([&](auto out) { return instance.GetHeaders(out); }));
                for (const HeaderFields& header : headers)
                    if (header.subject != " subject " + std::to_string(t))
                        failures[t] += "foreign header " + header.subject + "; ";
                // Id t*10 is the thread's first message, for example 50 for thread 5.
                Bstr id(platform::Utf8ToUtf16(std::to_string(t * 10)));
                if (text([&](auto out) { return instance.GetMsg(id.Get(), out); }).find("subject " + std::to_string(t)) ==
                    std::string::npos)
                    failures[t] += "message unread; ";
                Bstr friendAddress(platform::Utf8ToUtf16("f" + std::to_string(round) + "@" + user + ".example"));
                instance.AddFriend(friendAddress.Get());
            }
            const std::string friends = text([&](auto out) { return instance.GetFriendsList(out); });
            for (int round = 0; round < 5; ++round)
                if (friends.find("f" + std::to_string(round) + "@" + user + ".example\r\n") == std::string::npos)
                    failures[t] += "friend " + std::to_string(round) + " lost; ";
        });
    }
    // Joined before the slots are read, so every thread's failures are complete.
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < Threads; ++t)
        EXPECT_EQ(failures[t], "") << "thread " << t;
}

} // namespace
