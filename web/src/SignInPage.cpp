// Sign in with the mailbox's user id and password ("admin" and the administrator password for
// the administrator's pages), and sign out.
#include "Pages.h"

namespace korvane::web {

namespace {

void ShowForm(PageContext& context, const std::string& userId, const std::string& error)
{
    TemplateData data;
    data.set("userId", userId);
    if (!error.empty())
        data.set("error", error);
    context.Render("login", "Sign in", data);
}

std::string WaitText(long long seconds)
{
    const long long minutes = (seconds + 59) / 60;
    return "Too many failed sign-ins for this user id. Try again in " + std::to_string(minutes) +
           (minutes == 1 ? " minute." : " minutes.");
}

} // namespace

void SignInPage(PageContext& context)
{
    if (!context.request.IsPost()) {
        if (context.session.SignedIn())
            return context.response.Redirect(context.HomeUrl());
        return ShowForm(context, "", "");
    }
    const std::string userId = context.request.FormValue("user");
    const std::string password = context.request.FormValue("password");
    if (userId.empty() || password.empty())
        return ShowForm(context, userId, "Enter your user id and password.");
    // Counted before the mail server answers, so that tries sent at once count one by one.
    SignInThrottle& throttle = context.site.Throttle();
    if (const long long wait = throttle.TakeTry(userId); wait > 0) {
        context.response.status = 429;
        ShowForm(context, userId, WaitText(wait));
        context.response.status = 429;
        return;
    }
    auto object = context.site.NewObject();
    if (!object) {
        throttle.ReturnTry(userId);
        return context.Fail(503, "The mail gateway's web object is not available. Ask the administrator to check the installation.");
    }
    std::int32_t loggedIn = 0;
    if (!object->CallNumber("Login", {userId, password}, loggedIn)) {
        throttle.ReturnTry(userId);
        return context.Fail(500, "The sign-in could not be checked.");
    }
    if (loggedIn == 1) {
        throttle.RecordSuccess(userId);
        // A new token at sign-in, so a token known before cannot ride the signed-in session.
        context.site.Sessions().Close(context.session.token);
        context.session = context.site.Sessions().Open(userId);
        return context.response.Redirect(context.HomeUrl());
    }
    if (loggedIn == 0)
        return ShowForm(context, userId, "The user id or password is not right."); // the try stays counted
    throttle.ReturnTry(userId); // the password was not checked
    ShowForm(context, userId, "The mail server could not be reached to check your password. Try again later.");
}

void SignOut(PageContext& context)
{
    if (auto object = context.Object())
        object->Call("Logoff");
    context.site.Sessions().Close(context.session.token);
    context.session = context.site.Sessions().Open();
    context.Flash("You have signed out.");
    context.response = PageResponse{};
    context.response.Redirect(context.Url("/login"));
}

} // namespace korvane::web
