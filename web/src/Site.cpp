/*
 * Handle takes each request: it refreshes the settings when due, sends the digest path to a
 * handler without a session, and otherwise finds the session by cookie or opens a visitor's. It
 * then routes the request, adds the fixed headers and sets the cookie when the token is new or
 * changed. Route refuses unused methods and checks a POST's body and form token before any page,
 * then gates the signed-in and administrator pages. PageContext gives handlers addresses, web
 * objects for the session's user, pages rendered inside the layout with the flash taken once, and
 * error pages.
 */
#include "Site.h"

#include "Pages.h"

#include "domain/config/SiteSettings.h"
#include "system/System.h"

namespace korvane::web {

namespace {

// No inline script or style anywhere, nothing from elsewhere, no framing.
constexpr const char* ContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; form-action 'self'; "
    "frame-ancestors 'none'; base-uri 'none'";

// An empty form value never matches, even against an empty session token.
bool SameToken(const std::string& a, const std::string& b) { return !a.empty() && platform::system::SameSecret(a, b); }

// The one page that a link from outside the site opens without a session.
constexpr const char* DigestPath = "/digest";

// Refuses (405) a method the site does not use.
bool RefuseMethod(PageContext& context)
{
    const std::string& method = context.request.method;
    if (method == "GET" || method == "HEAD" || method == "POST")
        return false;
    context.Fail(405, "This request method is not used here.");
    // Added after Fail, which starts the response afresh and would drop an earlier header.
    context.response.headers.emplace_back("Allow", "GET, HEAD, POST");
    return true;
}

bool StartsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

// Called after routing, so that Fail's reset of the response cannot remove these headers.
void AddStandardHeaders(PageResponse& response)
{
    response.headers.emplace_back("Content-Security-Policy", ContentSecurityPolicy);
    response.headers.emplace_back("X-Frame-Options", "DENY");
    response.headers.emplace_back("Referrer-Policy", "no-referrer");
    response.headers.emplace_back("X-Content-Type-Options", "nosniff");
    response.headers.emplace_back("Cache-Control", "no-store");
}

} // namespace

std::string PageContext::Url(const std::string& pagePath) const { return request.applicationPath + pagePath; }

std::string PageContext::HomeUrl() const { return Url(session.IsAdministrator() ? "/admin/status" : "/quarantine"); }

// For an administrator who has chosen an account, this is that account, not "admin".
std::optional<WebObject> PageContext::Object() { return ObjectFor(session.CurrentUser()); }

std::optional<WebObject> PageContext::ObjectFor(const std::string& userId)
{
    auto object = site.NewObject();
    if (!object) {
        Fail(503, "The mail gateway's web object is not available. Ask the administrator to check the installation.");
        return std::nullopt;
    }
    // The object keeps no sign-in of its own: every request names the session's user again.
    object->Call("SetCurrentUser", {userId});
    // Some methods work with the settings as last loaded and do not load them themselves (the
    // domains, server settings, account data, administrator password): a fresh object would
    // send their commands nowhere. Any setting read loads them.
    object->Call("GetSettingValue", {""});
    return object;
}

// Two passes: the page's own template first, then the layout with that page as its content.
void PageContext::Render(const std::string& templateName, const std::string& title, TemplateData data)
{
    data.set("app", request.applicationPath);
    // Every form in the page needs this token to pass Route's check.
    data.set("csrf", session.csrfToken);
    const std::string content = site.Pages().Render(request.applicationFolder, templateName, data);
    TemplateData layout;
    layout.set("app", request.applicationPath);
    layout.set("title", title);
    layout.set("content", content);
    layout.set("csrf", session.csrfToken);
    if (session.SignedIn()) {
        layout.set("user", session.userId);
        layout.set("signedIn", true);
        layout.set("admin", session.IsAdministrator());
        if (session.IsAdministrator() && !session.account.empty())
            layout.set("account", session.account);
    }
    // Taking the flash removes it, so it shows on this page only; a flash set before a redirect
    // shows on the page after it.
    const auto [flash, error] = site.TakeFlash(session.token);
    if (!flash.empty()) {
        layout.set("flash", flash);
        layout.set("flashError", error);
    }
    response.body = site.Pages().Render(request.applicationFolder, "layout", layout);
    response.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
}

void PageContext::Fail(int status, const std::string& message)
{
    // Drops the headers, body and any redirect already set, so only the error page goes out.
    response = PageResponse{};
    response.status = status;
    TemplateData data;
    data.set("status", std::to_string(status));
    data.set("message", message);
    Render("error", "Error " + std::to_string(status), data);
    response.status = status;
}

void PageContext::Flash(const std::string& message, bool error) { site.SetFlash(session.token, message, error); }

// Minutes are turned into seconds; the upload limits keep their defaults.
SiteSettings SiteSettingsFromKey()
{
    const config::SiteSettingValues stored = config::ReadSiteSettings();
    SiteSettings settings;
    settings.pageSize = stored.pageSize;
    settings.idleExpiry = std::chrono::minutes(stored.idleMinutes);
    settings.signInFailures = stored.signInFailures;
    settings.signInWindow = std::chrono::minutes(stored.signInWindowMinutes);
    settings.publicAddress = stored.publicAddress;
    return settings;
}

// Without a clock the steady clock is used, and without a factory WebObject::Create. The sessions
// and the throttle get the clock exactly as passed.
Site::Site(SiteSettings settings, ObjectFactory factory, SessionStore::Clock clock, SettingsSource source)
    : settings_(settings), source_(std::move(source)),
      clock_(clock ? clock : SessionStore::Clock([] { return std::chrono::steady_clock::now(); })),
      factory_(factory ? std::move(factory) : ObjectFactory([] { return WebObject::Create(); })),
      sessions_(settings.idleExpiry, clock),
      throttle_(settings.signInFailures, settings.signInWindow, clock)
{
}

SiteSettings Site::Settings() const
{
    // A copy under the lock, so a caller never sees settings half replaced by Apply.
    std::lock_guard lock(settingsMutex_);
    return settings_;
}

void Site::Apply(const SiteSettings& settings)
{
    {
        // Released before the stores are changed; each store takes its own lock.
        std::lock_guard lock(settingsMutex_);
        settings_ = settings;
    }
    sessions_.SetIdleExpiry(settings.idleExpiry);
    throttle_.Configure(settings.signInFailures, settings.signInWindow);
}

void Site::RefreshSettings(bool now)
{
    // Without a source the settings stay as given to the constructor.
    if (!source_)
        return;
    const auto time = clock_();
    {
        std::lock_guard lock(settingsMutex_);
        // Read at 0 s: a request at 3 s skips the read, one at 5 s reads again.
        if (!now && settingsRead_ && time - *settingsRead_ < SettingsRefresh)
            return;
        // Stamped before the read, so requests arriving meanwhile do not read the source too.
        settingsRead_ = time;
    }
    Apply(source_());
}

void Site::SetFlash(const std::string& token, const std::string& message, bool error)
{
    sessions_.SetFlash(token, message, error);
}

std::pair<std::string, bool> Site::TakeFlash(const std::string& token) { return sessions_.TakeFlash(token); }

PageResponse Site::Handle(const HttpRequest& request)
{
    RefreshSettings();
    if (request.path == DigestPath)
        return HandleWithoutSession(request);
    PageResponse response;
    std::optional<Session> found;
    // A missing cookie, or a token whose session has expired or closed, ends in a new visitor
    // session.
    if (const auto cookie = request.cookies.find(SessionCookie); cookie != request.cookies.end())
        found = sessions_.Find(cookie->second);
    Session session = found ? *found : sessions_.Open();
    // Kept so that a token replaced while routing, at sign-in or sign-out, is seen afterwards.
    const std::string before = session.token;

    PageContext context{*this, request, session, response};
    Route(context);

    AddStandardHeaders(response);
    // The path ends in "/", for example "/korvane/", so the cookie goes only with the
    // application's pages.
    if (session.token != before || !found) {
        std::string cookie = std::string(SessionCookie) + "=" + session.token + "; Path=" + request.applicationPath +
                             "/; HttpOnly; SameSite=Strict";
        if (request.https || Settings().publicAddress.rfind("https://", 0) == 0)
            cookie += "; Secure";
        response.headers.emplace_back("Set-Cookie", cookie);
    }
    return response;
}

PageResponse Site::HandleWithoutSession(const HttpRequest& request)
{
    PageResponse response;
    // No Set-Cookie follows, and Route's check of the session's form token is not applied here.
    Session visitor; // never stored: the page shows no user and no session form token
    PageContext context{*this, request, visitor, response};
    if (!RefuseMethod(context)) {
        if (request.IsPost() && request.malformedBody)
            context.Fail(400, "The form could not be read. Try again.");
        else
            DigestPage(context);
    }
    AddStandardHeaders(response);
    return response;
}

void Site::Route(PageContext& context)
{
    const HttpRequest& request = context.request;
    const std::string& path = request.path;
    // Checked in this order: method, then form body, then form token, all before any page, even
    // the sign-in page. That is why every visitor needs a session.
    if (RefuseMethod(context))
        return;
    if (request.IsPost()) {
        if (request.malformedBody) {
            context.Fail(400, "The form could not be read. Try again.");
            return;
        }
        if (!SameToken(request.FormValue("csrf"), context.session.csrfToken)) {
            context.Fail(403, "This form has expired or did not come from this site. Reload the page and try again.");
            return;
        }
    }
    if (path == "/login")
        return SignInPage(context);
    if (path == "/logout") {
        // Only a POST, which carries the form token, signs out; a plain link just goes to the
        // root.
        if (!request.IsPost())
            return context.response.Redirect(context.Url("/"));
        return SignOut(context);
    }
    // Everything past here needs a signed-in session.
    if (!context.session.SignedIn()) {
        if (request.IsPost())
            return context.Fail(403, "Your session has ended. Sign in again.");
        return context.response.Redirect(context.Url("/login"));
    }
    if (path == "/" || path == "/index.html")
        return context.response.Redirect(context.HomeUrl());
    // "/administrator" matches neither test and ends in 404.
    if (path == "/admin" || StartsWith(path, "/admin/")) {
        if (!context.session.IsAdministrator())
            return context.Fail(403, "This page is for the administrator only.");
        // AdminPage reports false for a path it has no page for.
        if (!AdminPage(context))
            context.Fail(404, "There is no such page.");
        return;
    }
    if (path == "/quarantine")
        return QuarantinePage(context);
    if (path == "/message")
        return MessagePage(context);
    if (path == "/friends")
        return FriendsPage(context);
    if (path == "/phrases")
        return PhrasesPage(context);
    if (path == "/settings")
        return SettingsPage(context);
    context.Fail(404, "There is no such page.");
}

} // namespace korvane::web
