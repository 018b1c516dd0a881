#pragma once
// The site under /korvane/: routing, sessions, CSRF tokens, role checks and the headers every
// answer carries. One Site per loaded page module, shared by the host's threads.
#include "HttpRequest.h"
#include "SessionStore.h"
#include "SignInThrottle.h"
#include "Templates.h"
#include "UsedDigestLinks.h"
#include "WebObject.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvane::web {

struct PageResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    void Redirect(const std::string& location, int code = 303)
    {
        status = code;
        headers.emplace_back("Location", location);
    }
};

// What the site works with; the first six come from the configuration key (SiteSettingsFromKey).
struct SiteSettings {
    std::size_t pageSize = 25;
    std::chrono::seconds idleExpiry = std::chrono::minutes(30);
    unsigned signInFailures = 5;                               // before the user id waits
    std::chrono::seconds signInWindow = std::chrono::minutes(15);
    std::size_t uploadBytes = 1024 * 1024;                     // address book, mailbox export
    std::size_t uploadRows = 10000;
    // The address users open ("https://mail.example.com/korvane/"); an https address makes the
    // session cookie Secure even where a proxy in front speaks plain HTTP to nginx.
    std::string publicAddress;
};

// The site's settings as the administrator last stored them, defaults where none is stored.
SiteSettings SiteSettingsFromKey();

class Site;

// What a page handler gets: the request, its session (signed in or not) and the answer.
struct PageContext {
    Site& site;
    const HttpRequest& request;
    Session& session;
    PageResponse& response;

    std::string Url(const std::string& pagePath) const; // "/quarantine" -> "/korvane/quarantine"
    // The first page of the signed-in user: the quarantine, or the status for the administrator.
    // (The application's root is the static index page, which leads to the sign-in.)
    std::string HomeUrl() const;
    // The web object for the session's user; nullopt (and a 503 page) when it cannot be made.
    std::optional<WebObject> Object();
    // The same for another user id (a digest link's account).
    std::optional<WebObject> ObjectFor(const std::string& userId);
    void Render(const std::string& templateName, const std::string& title, TemplateData data);
    void Fail(int status, const std::string& message);
    // A message for the next page, shown once.
    void Flash(const std::string& message, bool error = false);
};

class Site {
public:
    using ObjectFactory = std::function<std::optional<WebObject>()>;
    using SettingsSource = std::function<SiteSettings()>;
    // With a source, the settings are read from it again at most every SettingsRefresh.
    explicit Site(SiteSettings settings = {}, ObjectFactory factory = {}, SessionStore::Clock clock = {},
                  SettingsSource source = {});
    static constexpr std::chrono::seconds SettingsRefresh{5};

    PageResponse Handle(const HttpRequest& request);

    SessionStore& Sessions() { return sessions_; }
    SignInThrottle& Throttle() { return throttle_; }
    Templates& Pages() { return templates_; }
    SiteSettings Settings() const;
    void Apply(const SiteSettings& settings);
    // Reads the source again when SettingsRefresh has passed since the last read, or now when asked.
    void RefreshSettings(bool now = false);
    std::optional<WebObject> NewObject() { return factory_(); }
    UsedDigestLinks& UsedLinks() { return usedLinks_; }

    // Flash messages per session token, kept with the session (SessionStore).
    void SetFlash(const std::string& token, const std::string& message, bool error);
    std::pair<std::string, bool> TakeFlash(const std::string& token);

private:
    void Route(PageContext& context);
    // The digest links' answers: no session is looked up, made or given a cookie.
    PageResponse HandleWithoutSession(const HttpRequest& request);

    mutable std::mutex settingsMutex_;
    SiteSettings settings_;
    SettingsSource source_;
    SessionStore::Clock clock_;
    std::optional<std::chrono::steady_clock::time_point> settingsRead_;
    ObjectFactory factory_;
    SessionStore sessions_;
    SignInThrottle throttle_;
    Templates templates_;
    UsedDigestLinks usedLinks_;
};

// The cookie that carries the session token.
inline constexpr const char* SessionCookie = "kvsession";

} // namespace korvane::web
