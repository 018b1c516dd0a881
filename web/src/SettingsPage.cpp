// The user's own settings: whether the quarantine digest comes to them, and the score from which
// the content scanner's verdict holds a message as spam. Both are stored by the filtering service
// with the account's other values; the page names the session's user, never an account from the
// form.
#include "Pages.h"
#include "SpamThreshold.h"

namespace korvane::web {

namespace {

// The digest choice as the object reports it: nullopt when it cannot say.
std::optional<bool> DigestChoice(WebObject& object, const std::string& userId)
{
    std::int32_t digest = 0;
    if (!object.CallNumber("GetDigestChoice", {userId}, digest))
        return std::nullopt;
    return digest != 0;
}

void Save(PageContext& context, WebObject& object, const std::string& userId)
{
    const std::string wanted = context.request.FormValue("digest");
    if (wanted != "1" && wanted != "0")
        return context.Fail(400, "Choose whether the digest comes to you.");
    object.Call("SaveDigestChoice", {userId, wanted});
    // Read back: the service may have refused or not been reachable.
    const std::optional<bool> stored = DigestChoice(object, userId);
    if (stored && *stored == (wanted == "1"))
        context.Flash(*stored ? "The digest of your quarantine will come to you." : "The digest of your quarantine will no longer come to you.");
    else
        context.Flash("The filtering service did not store your choice. Try again later.", true);
    context.response.Redirect(context.Url("/settings"));
}

} // namespace

void SettingsPage(PageContext& context)
{
    auto object = context.Object();
    if (!object)
        return;
    const std::string& userId = context.session.CurrentUser();
    if (context.request.IsPost() && !context.request.FormValues("spamScore").empty()) {
        SaveAccountThreshold(context, *object, userId);
        return context.response.Redirect(context.Url("/settings"));
    }
    if (context.request.IsPost())
        return Save(context, *object, userId);
    TemplateData data;
    const std::optional<bool> digest = DigestChoice(*object, userId);
    data.set("known", digest.has_value());
    data.set("on", digest.value_or(false));
    data.set("off", !digest.value_or(true));
    SetThresholdData(data, *object, userId);
    context.Render("settings", "Settings", data);
}

} // namespace korvane::web
