#pragma once
// The site's handlers with the real web object registered in the case's own prefix: requests go
// straight to Site::Handle, with the session cookie and form token carried from answer to answer.
#include "KorvanePageModule.h"
#include "Site.h"

#include "domain/config/Scramble.h"
#include "registry/Registry.h"
#include "support/FreePort.h"
#include "support/RunProgram.h"
#include "support/ScriptedPeer.h"
#include "support/TempPrefix.h"

#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>

namespace sitetest {

using namespace korvane::web;

constexpr const char* ConfigKey = "System\\CurrentControlSet\\Services\\Korvane Enterprise";

struct Answer {
    int status = 0;
    std::map<std::string, std::string> headers;
    std::string body;
    std::string Header(const std::string& name) const
    {
        const auto found = headers.find(name);
        return found == headers.end() ? std::string() : found->second;
    }
};

class SiteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("TZ", "UTC", 1);
        tzset();
        ASSERT_EQ(testsupport::RunProgram(REGSVR32_PATH, {"/s", KORVANE_DLL_PATH}).exitCode, 0);
        SetText("MailPath", "C:\\Spam\\");
        SetText("KorvaneServer", "127.0.0.1");
    }

    void SetText(const std::string& name, const std::string& value)
    {
        using namespace platform::registry;
        Key key;
        ASSERT_EQ(Key::Create(RootKey::LocalMachine, ConfigKey, Access::ReadWrite, key), platform::err::Success);
        ASSERT_EQ(key.SetString(name, value), platform::err::Success);
    }

    void SetNumber(const std::string& name, std::uint32_t value)
    {
        using namespace platform::registry;
        Key key;
        ASSERT_EQ(Key::Create(RootKey::LocalMachine, ConfigKey, Access::ReadWrite, key), platform::err::Success);
        ASSERT_EQ(key.SetDword(name, value), platform::err::Success);
    }

    void MapPort(std::uint16_t fixed, std::uint16_t port)
    {
        using namespace platform::registry;
        Key key;
        ASSERT_EQ(Key::Create(RootKey::LocalMachine, "Software\\Korvane\\Platform\\Ports", Access::ReadWrite, key),
                  platform::err::Success);
        ASSERT_EQ(key.SetDword(std::to_string(fixed), port), platform::err::Success);
    }

    void PutMessage(const std::string& relative, const std::string& sender, const std::string& subject,
                    const std::string& body = "Body\r\n", std::time_t stamp = 1765800000)
    {
        const auto path = prefix.Path() / "drive_c" / "Spam" / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << "HELO there\r\nMAIL FROM:<" << sender << ">\r\nRCPT TO:<x@y.z>\r\nDATA\r\nSubject: "
                                              << subject << "\r\n\r\n" << body;
        const struct timespec times[2] = {{stamp, 0}, {stamp, 0}};
        utimensat(AT_FDCWD, path.c_str(), times, 0);
    }

    // One request with the given session token (empty: none); touches no member but the site, so
    // threads may call it at once.
    Answer Exchange(const std::string& method, const std::string& path, const std::string& query,
                    const std::string& body, const std::string& sessionToken, bool https = false,
                    const std::string& contentType = "application/x-www-form-urlencoded")
    {
        std::vector<KvPageHeader> headers;
        const std::string cookie = sessionToken.empty() ? std::string() : std::string(SessionCookie) + "=" + sessionToken;
        if (!cookie.empty())
            headers.push_back({"HTTP_COOKIE", cookie.c_str()});
        headers.push_back({"CONTENT_TYPE", contentType.c_str()});
        const std::string full = "/korvane" + path;
        KvPageRequest raw{method.c_str(), full.c_str(), query.c_str(), "/korvane", WEB_SOURCE_FOLDER, headers.data(),
                          headers.size(), body.data(), body.size(), "127.0.0.1", https ? 1 : 0};
        const PageResponse response = site.Handle(HttpRequest::From(raw));
        Answer answer;
        answer.status = response.status;
        for (const auto& [name, value] : response.headers)
            answer.headers[name] = value;
        answer.body = response.body;
        return answer;
    }

    // A request in the case's session: the session cookie and the form token it answers with are
    // kept for the next request.
    Answer Send(const std::string& method, const std::string& path, const std::string& query = {},
                const std::string& body = {}, bool https = false,
                const std::string& contentType = "application/x-www-form-urlencoded")
    {
        Answer answer = Exchange(method, path, query, body, token, https, contentType);
        static const std::regex session(std::string(SessionCookie) + "=([0-9a-f]+);");
        std::smatch match;
        const std::string setCookie = answer.Header("Set-Cookie");
        if (std::regex_search(setCookie, match, session))
            token = match[1];
        static const std::regex csrfField("name=\"csrf\" value=\"([0-9a-f]+)\"");
        if (std::regex_search(answer.body, match, csrfField))
            csrf = match[1];
        return answer;
    }

    Answer Post(const std::string& path, const std::string& fields, bool withCsrf = true)
    {
        return Send("POST", path, {}, withCsrf ? "csrf=" + csrf + (fields.empty() ? "" : "&" + fields) : fields);
    }

    void SignInAs(const std::string& userId)
    {
        token = site.Sessions().Open(userId).token;
        Send("GET", "/friends"); // picks up the form token
    }

    testsupport::TempPrefix prefix;
    Site site;
    std::string token, csrf;
};

// The filtering service's command port, recording what the pages ask of it.
class SiteWithServiceTest : public SiteTest {
protected:
    void SetUp() override
    {
        SiteTest::SetUp();
        testsupport::PeerConversation conversation;
        conversation.greeting = testsupport::Reply("220 korvane\r\n");
        conversation.otherwise = testsupport::Reply("250 OK\r\n");
        service = std::make_unique<testsupport::ScriptedPeer>(std::vector<testsupport::PeerConversation>{conversation});
        MapPort(25, service->Port());
    }

    std::string Received() const
    {
        std::string all;
        for (const std::string& text : service->Received())
            all += text;
        return all;
    }

    std::unique_ptr<testsupport::ScriptedPeer> service;
};

} // namespace sitetest
