// One quarantined message, shown as text: envelope, headers and body apart, nothing rendered as
// HTML and nothing loaded from elsewhere.
#include "HeaderLines.h"
#include "MessageParts.h"
#include "Pages.h"

namespace korvane::web {

void MessagePage(PageContext& context)
{
    const std::string id = context.request.QueryValue("id");
    auto object = context.Object();
    if (!object)
        return;
    // No id skips the call; an empty reply, from no id or from a message no longer held, gives the
    // same 404.
    const std::string text = id.empty() ? std::string() : object->Text("GetMsg", {id});
    if (text.empty())
        return context.Fail(404, "This message is not in your quarantine (any more).");
    const MessageParts parts = SplitMessage(text);
    const auto record = ParseHeaderLines(object->Text("GetHeaderByMsgId", {id}));
    TemplateData data;
    data.set("id", id);
    // The header record only fills the summary fields; when it is missing or damaged they stay
    // unset and the three parts are still shown.
    if (!record.empty() && !record[0].damaged) {
        data.set("sender", record[0].sender);
        data.set("subject", record[0].subject);
        data.set("date", record[0].date);
        data.set("address", record[0].address);
    }
    data.set("envelope", parts.envelope);
    data.set("headers", parts.headers);
    data.set("body", parts.body);
    data.set("backUrl", context.Url("/quarantine"));
    context.Render("message", "Message", data);
}

} // namespace korvane::web
