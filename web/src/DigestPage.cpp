// A link from a quarantine digest: GET shows what the link would do to which message and a form
// to confirm it; only the form's POST acts, because mail scanners fetch the links they see. The
// token in the link is the whole authority: no session is read, made or changed here.
#include "HeaderLines.h"
#include "Pages.h"

#include "domain/digest/DigestToken.h"

#include <ctime>

namespace korvane::web {

namespace {

using domain::digest::DigestAction;
using domain::digest::DigestLink;
using domain::digest::DigestSecret;
using domain::digest::TokenCheck;

// Appended to every refusal to say the link left the quarantine as it was; it starts with a blank
// because each message it follows ends in a full stop.
constexpr const char* NothingChanged = " Nothing was changed.";

// What the digest template gets: the heading always, the message and its error flag only when the
// message is non-empty, the header record when one was found, and the form only when token is
// non-empty. The braced DigestView{...} initialisers below fill these fields in declaration order,
// so reordering the fields changes each of them.
struct DigestView {
    std::string heading;
    std::string message;
    bool error = false;
    std::optional<HeaderRecord> record;
    // The confirmation form, when there is one to show.
    std::string token, formValue, button;
};

// The status is set after Render, so it replaces any status the render step may have set.
void Show(PageContext& context, int status, const DigestView& view)
{
    TemplateData data;
    data.set("heading", view.heading);
    if (!view.message.empty()) {
        data.set("message", view.message);
        data.set("error", view.error);
    }
    // An empty sender or subject gets a placeholder; the date is passed as it stands, even when
    // empty.
    if (view.record) {
        data.set("hasRecord", true);
        data.set("sender", view.record->sender.empty() ? std::string("(no sender)") : view.record->sender);
        data.set("subject", view.record->subject.empty() ? std::string("(no subject)") : view.record->subject);
        data.set("date", view.record->date);
    }
    // Only the confirmation passes a token, so refusals and results never offer the form a second
    // time.
    if (!view.token.empty()) {
        data.set("confirm", true);
        data.set("token", view.token);
        data.set("formValue", view.formValue);
        data.set("button", view.button);
    }
    context.Render("digest", view.heading, data);
    context.response.status = status;
}

void Refuse(PageContext& context, int status, const std::string& message)
{
    // A refusal has a heading, the message and the error flag, with no record and no form.
    Show(context, status, DigestView{"This link cannot be used", message, true, {}, {}, {}, {}});
}

// Pairs an action with the sentence shown above the form and the label of its button.
struct ActionText {
    DigestAction action;
    const char* words;  // what confirming does
    const char* button;
};

constexpr ActionText ActionTexts[] = {
    {DigestAction::Salvage, "Salvage this message: deliver it to your mailbox.", "Salvage"},
    {DigestAction::SalvageAndAddFriend, "Salvage this message and add its sender to your friends.",
     "Salvage + add sender to friends"},
    {DigestAction::Delete, "Delete this message from the quarantine.", "Delete"},
};

// Linear search of the three rows; an action with no row falls back to the Salvage texts, so a
// DigestAction added without a row here would be shown as a salvage.
const ActionText& TextOf(DigestAction action)
{
    for (const ActionText& text : ActionTexts)
        if (text.action == action)
            return text;
    return ActionTexts[0];
}

// The message's header line, if it is still in the account's quarantine.
std::optional<HeaderRecord> RecordOf(WebObject& object, const std::string& messageId)
{
    // Only the first record counts; a non-empty answer that does not parse yields one damaged
    // record, which is shown with the placeholders and never gets a friend added.
    const std::vector<HeaderRecord> records = ParseHeaderLines(object.Text("GetHeaderByMsgId", {messageId}));
    if (records.empty())
        return std::nullopt;
    return records.front();
}

bool StillThere(WebObject& object, const std::string& messageId)
{
    // Presence is judged by whether the lookup answers with any text, without parsing it; Act uses
    // this after an action to tell whether it took effect.
    return !object.Text("GetHeaderByMsgId", {messageId}).empty();
}

// Checks the secret and the token; on any failure the refusal is already shown.
std::optional<std::pair<DigestSecret, DigestLink>> CheckedLink(PageContext& context, const std::string& token)
{
    // The secret is loaded for each request; without it no token can be verified, so the answer is
    // 503 and nothing is done.
    auto secret = DigestSecret::Load();
    if (!secret) {
        Refuse(context, 503,
               std::string("Links from the digest cannot be checked on this gateway at the moment.") + NothingChanged +
                   " Open your quarantine to act on the message.");
        return std::nullopt;
    }
    DigestLink link;
    // Verify is given the current time so expiry is judged now; link is used only when the answer
    // is Valid.
    switch (secret->Verify(token, std::time(nullptr), link)) {
    case TokenCheck::Valid:
        return std::make_pair(std::move(*secret), std::move(link));
    case TokenCheck::Malformed:
        Refuse(context, 400, std::string("This link is incomplete. Copy the whole link from the digest.") + NothingChanged);
        return std::nullopt;
    case TokenCheck::Tampered:
        Refuse(context, 403, std::string("This link is not one this gateway made, or it was altered.") + NothingChanged);
        return std::nullopt;
    case TokenCheck::Expired:
        Refuse(context, 410, std::string("This link has expired.") + NothingChanged + " Open your quarantine to act on the message.");
        return std::nullopt;
    }
    // Reached only for a value outside the four cases above; no page is rendered then.
    return std::nullopt;
}

void RefuseUsed(PageContext& context)
{
    Refuse(context, 410, std::string("This link has already been used.") + NothingChanged);
}

void RefuseUnavailable(PageContext& context)
{
    Refuse(context, 503, std::string("Links from the digest cannot be used at the moment.") + NothingChanged +
                             " Try again later, or open your quarantine.");
}

void ShowConfirmation(PageContext& context, const std::string& token, const DigestSecret& secret, const DigestLink& link,
                      WebObject& object)
{
    // The message is looked up for the token's account, so a message that has already gone gets
    // 410 before any form is offered.
    const auto record = RecordOf(object, link.messageId);
    if (!record)
        return Show(context, 410, DigestView{"Message not found", "This message is no longer in your quarantine.", true, {}, {}, {}, {}});
    const ActionText& text = TextOf(link.action);
    // The form carries the token and secret.FormValue(token); the POST must send that value back
    // as "form" for FormValueMatches in DigestPage to accept it.
    Show(context, 200, DigestView{"Confirm", text.words, false, record, token, secret.FormValue(token), text.button});
}

void Act(PageContext& context, const DigestLink& link, WebObject& object)
{
    // The record is read again because the message may have gone between the GET and the POST.
    const auto record = RecordOf(object, link.messageId);
    if (!record)
        return Show(context, 410, DigestView{"Message not found", "This message is no longer in your quarantine.", true, {}, {}, {}, {}});
    // Delete and salvage both judge success by whether the message is absent afterwards, not by
    // anything Call returns; a message still there gets 502 and its record is shown.
    if (link.action == DigestAction::Delete) {
        object.Call("DeleteMsg", {link.messageId});
        if (StillThere(object, link.messageId))
            return Show(context, 502, DigestView{"Not deleted", "The message could not be deleted; it stays in your quarantine.",
                                                 true, record, {}, {}, {}});
        return Show(context, 200, DigestView{"Deleted", "The message was deleted from your quarantine.", false, record, {}, {}, {}});
    }
    object.Call("SalvageMsg", {link.messageId});
    // Salvage reports nothing: a message still in the quarantine was not taken.
    if (StillThere(object, link.messageId))
        return Show(context, 502,
                    DigestView{"Not salvaged",
                               "The mail server did not take the message; it stays in your quarantine. Open your "
                               "quarantine to try again later.",
                               true, record, {}, {}, {}});
    std::string message = "The message was delivered to your mailbox and left the quarantine.";
    // A friend is added only after the salvage took, and only from a record that parsed and has a
    // sender; the message text is extended only then.
    if (link.action == DigestAction::SalvageAndAddFriend && !record->damaged && !record->sender.empty()) {
        object.Call("AddFriend", {record->sender});
        message += " Its sender is now one of your friends.";
    }
    Show(context, 200, DigestView{"Salvaged", message, false, record, {}, {}, {}});
}

} // namespace

// Token from form field "t" on POST and query "t" on GET, so both "GET /digest?t=abc" and a POST
// of t=abc verify "abc". A GET only checks the used-links store and shows the form; a POST must
// carry the form value bound to the token and marks the token through Use; only a first use acts.
void DigestPage(PageContext& context)
{
    UsedDigestLinks& usedLinks = context.site.UsedLinks();
    const HttpRequest& request = context.request;
    const std::string token = request.IsPost() ? request.FormValue("t") : request.QueryValue("t");
    auto checked = CheckedLink(context, token);
    if (!checked)
        return;
    const auto& [secret, link] = *checked;
    // A POST without the form value made for this token is refused before the used-links store is
    // touched, so such a request never uses up the link.
    if (request.IsPost() && !secret.FormValueMatches(token, request.FormValue("form")))
        return Refuse(context, 403, std::string("This confirmation did not come from the link's own page. Follow the "
                                                "link again and confirm there.") + NothingChanged);
    if (!request.IsPost()) {
        // No value means the store could not answer; the link is then refused rather than shown
        // with a form whose POST could not be recorded.
        const std::optional<bool> used = usedLinks.WasUsed(token);
        if (!used)
            return RefuseUnavailable(context);
        if (*used)
            return RefuseUsed(context);
    }
    // The token's account, never a session's: the link names whose message it is.
    auto object = context.ObjectFor(link.account);
    // With no object for the token's account, nothing more is done here.
    if (!object)
        return;
    if (!request.IsPost())
        return ShowConfirmation(context, token, secret, link, *object);
    // The token is marked as used before Act runs, so a salvage or delete that fails with 502
    // still uses up the link; a second POST of the same token gets AlreadyUsed.
    switch (usedLinks.Use(token, link.expires, std::time(nullptr))) {
    case LinkUse::First:
        return Act(context, link, *object);
    case LinkUse::AlreadyUsed:
        return RefuseUsed(context);
    case LinkUse::Unavailable:
        return RefuseUnavailable(context);
    }
}

} // namespace korvane::web
