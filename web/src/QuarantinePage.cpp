// The quarantine: the user's messages a page at a time, sorted and searched over the whole
// quarantine, and Delete, Salvage and Salvage + add sender to friends for one, a page or all.
#include "Pages.h"
#include "QuarantineView.h"

#include <set>

namespace korvane::web {

namespace {

QuarantineQuery QueryOf(const Fields& fields, std::size_t pageSize)
{
    auto value = [&](const std::string& name) {
        for (const auto& [key, text] : fields)
            if (key == name)
                return text;
        return std::string();
    };
    QuarantineQuery query;
    query.search = value("q");
    const std::string sort = value("sort");
    if (sort == "sender" || sort == "subject")
        query.sort = sort;
    query.descending = value("dir") == "desc" || (value("dir").empty() && query.sort == "date");
    try {
        query.page = static_cast<std::size_t>(std::stoul(value("page")));
    } catch (...) {
        query.page = 1;
    }
    query.pageSize = pageSize;
    return query;
}

std::string ViewUrl(const PageContext& context, const QuarantineQuery& query, std::size_t page, const std::string& extra = {})
{
    std::string url = context.Url("/quarantine") + "?sort=" + query.sort + "&dir=" + (query.descending ? "desc" : "asc") +
                      "&page=" + std::to_string(page);
    if (!query.search.empty())
        url += "&q=" + UrlEncode(query.search);
    return url + extra;
}

std::string Plural(std::size_t count, const std::string& one, const std::string& many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

void ShowList(PageContext& context, WebObject& object)
{
    const QuarantineQuery query = QueryOf(context.request.query, context.site.Settings().pageSize);
    const QuarantinePageLines page = SelectPage(ParseHeaderLines(object.Text("GetHeaders")), query);
    const bool selectPage = context.request.QueryValue("select") == "page";

    TemplateData rows{TemplateData::type::list};
    for (const HeaderRecord& record : page.lines) {
        TemplateData row;
        if (record.damaged) {
            row.set("damaged", true);
            row.set("rest", record.rest.substr(0, 300));
        } else {
            row.set("id", record.messageId);
            row.set("sender", record.sender.empty() ? std::string("(no sender)") : record.sender);
            row.set("subject", record.subject.empty() ? std::string("(no subject)") : record.subject);
            row.set("address", record.address);
            row.set("date", record.date);
            row.set("url", context.Url("/message") + "?id=" + UrlEncode(record.messageId));
            row.set("checked", selectPage);
        }
        rows.push_back(row);
    }
    TemplateData data;
    data.set("rows", rows);
    data.set("hasRows", !page.lines.empty());
    data.set("search", query.search);
    data.set("sort", query.sort);
    data.set("dir", query.descending ? "desc" : "asc");
    data.set("page", std::to_string(page.page));
    data.set("pages", std::to_string(page.pages));
    data.set("matching", Plural(page.matching, "message", "messages"));
    data.set("searching", !query.search.empty());
    data.set("total", std::to_string(page.total));
    if (page.page > 1)
        data.set("prevUrl", ViewUrl(context, query, page.page - 1));
    if (page.page < page.pages)
        data.set("nextUrl", ViewUrl(context, query, page.page + 1));
    data.set("selectPageUrl", ViewUrl(context, query, page.page, "&select=page"));
    data.set("clearUrl", context.Url("/quarantine"));
    // Column headers sort; a second click on the same column turns the order round.
    for (const std::string column : {"date", "sender", "subject"}) {
        QuarantineQuery sorted = query;
        sorted.sort = column;
        sorted.descending = column == query.sort ? !query.descending : column == "date";
        data.set(column + "SortUrl", ViewUrl(context, sorted, 1));
        data.set(column + "Aria", column == query.sort ? (query.descending ? "descending" : "ascending") : "none");
        data.set(column + "Mark", column == query.sort ? (query.descending ? " \u25BC" : " \u25B2") : "");
    }
    context.Render("quarantine", "Quarantine", data);
}

// The ids the form names: the ticked ones, or every message that matches the search.
std::vector<std::string> SelectedIds(PageContext& context, const std::vector<HeaderRecord>& all)
{
    std::set<std::string> known;
    for (const HeaderRecord& record : all)
        if (!record.damaged)
            known.insert(record.messageId);
    std::vector<std::string> ids;
    if (context.request.FormValue("scope") == "all") {
        QuarantineQuery query = QueryOf(context.request.form, 1);
        for (const HeaderRecord& record : MatchingLines(all, query))
            if (!record.damaged)
                ids.push_back(record.messageId);
        return ids;
    }
    std::set<std::string> seen;
    for (const std::string& id : context.request.FormValues("id"))
        if (known.count(id) && seen.insert(id).second)
            ids.push_back(id);
    return ids;
}

void Act(PageContext& context, WebObject& object)
{
    const std::string action = context.request.FormValue("action");
    if (action != "delete" && action != "salvage" && action != "salvage-friend")
        return context.Fail(400, "Choose Delete, Salvage or Salvage + add sender to friends.");
    const std::vector<HeaderRecord> all = ParseHeaderLines(object.Text("GetHeaders"));
    const std::vector<std::string> ids = SelectedIds(context, all);
    const QuarantineQuery back = QueryOf(context.request.form, context.site.Settings().pageSize);
    if (ids.empty()) {
        context.Flash("No message was selected.", true);
        return context.response.Redirect(ViewUrl(context, back, back.page));
    }
    std::string message;
    bool error = false;
    if (action == "delete") {
        for (const std::string& id : ids)
            object.Call("DeleteMsg", {id});
        message = "Deleted " + Plural(ids.size(), "message", "messages") + ".";
    } else {
        std::size_t salvaged = 0, kept = 0;
        std::set<std::string> senders;
        for (const std::string& id : ids) {
            const auto record = ParseHeaderLines(object.Text("GetHeaderByMsgId", {id}));
            object.Call("SalvageMsg", {id});
            // Salvage reports nothing: a message still in the quarantine was not taken.
            if (!object.Text("GetHeaderByMsgId", {id}).empty())
                ++kept;
            else
                ++salvaged;
            if (!record.empty() && !record[0].damaged && !record[0].sender.empty())
                senders.insert(record[0].sender);
        }
        message = "Salvaged " + Plural(salvaged, "message", "messages") + ".";
        if (kept) {
            message += " " + Plural(kept, "message was", "messages were") + " not taken by the mail server and " +
                       (kept == 1 ? "stays" : "stay") + " in the quarantine.";
            error = true;
        }
        if (action == "salvage-friend") {
            for (const std::string& sender : senders)
                object.Call("AddFriend", {sender});
            message += " Added " + Plural(senders.size(), "sender", "senders") + " to your friends.";
        }
    }
    context.Flash(message, error);
    context.response.Redirect(ViewUrl(context, back, back.page));
}

} // namespace

void QuarantinePage(PageContext& context)
{
    auto object = context.Object();
    if (!object)
        return;
    if (context.request.IsPost())
        return Act(context, *object);
    ShowList(context, *object);
}

} // namespace korvane::web
