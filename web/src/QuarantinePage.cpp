// The quarantine: the user's messages a page at a time, sorted and searched over the whole
// quarantine, and Delete, Salvage and Salvage + add sender to friends for one, a page or all.
// The lines come from the filtering service's index of the quarantine; where there is none yet,
// from the web object's header lines.
#include "IndexedQuarantine.h"
#include "Pages.h"
#include "QuarantineView.h"

#include "domain/quarantineindex/IndexReader.h"

#include <charconv>

#include <set>

namespace korvane::web {

namespace {

// Used both with the URL's query and with the posted form, so Act can rebuild the view the form
// came from; bad or missing values fall back to defaults.
QuarantineQuery QueryOf(const Fields& fields, std::size_t pageSize)
{
    // The first field of that name wins; a missing one gives an empty string.
    auto value = [&](const std::string& name) {
        for (const auto& [key, text] : fields)
            if (key == name)
                return text;
        return std::string();
    };
    QuarantineQuery query;
    query.search = value("q");
    const std::string sort = value("sort");
    // Any other value, empty included, keeps the default date sort.
    if (sort == "sender" || sort == "subject")
        query.sort = sort;
    // With no dir, only a date sort is newest first; sender and subject start ascending. Any dir
    // other than desc means ascending.
    query.descending = value("dir") == "desc" || (value("dir").empty() && query.sort == "date");
    try {
        // stoul throws on an empty or non-numeric value, which gives page 1; 0 or a page past the
        // end is left for the page selection to clamp.
        query.page = static_cast<std::size_t>(std::stoul(value("page")));
    } catch (...) {
        query.page = 1;
    }
    const auto row = [&](const std::string& name) {
        const std::string text = value(name);
        std::int64_t number = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
        // Only a whole positive decimal counts: "12x", "-3" and "" all give 0, meaning not set.
        return error == std::errc() && end == text.data() + text.size() && number > 0 ? number : 0;
    };
    query.after = row("after");
    // When both are given, after wins, so a query never carries both.
    query.before = query.after ? 0 : row("before");
    query.pageSize = pageSize;
    return query;
}

// A neighbouring page, or this one again: by its number, and by a row of the index where the
// lines come from the index.
struct PageAt {
    std::size_t page = 1;
    std::int64_t after = 0;
    std::int64_t before = 0;
};

// Reloads the page the user was on, keeping its row anchor.
PageAt SamePage(const QuarantineQuery& query) { return {query.page, query.after, query.before}; }

// At most one anchor is added, after before before; extra is appended as it stands, so it must
// begin with "&".
std::string ViewUrl(const PageContext& context, const QuarantineQuery& query, const PageAt& at, const std::string& extra = {})
{
    std::string url = context.Url("/quarantine") + "?sort=" + query.sort + "&dir=" + (query.descending ? "desc" : "asc") +
                      "&page=" + std::to_string(at.page);
    if (at.after)
        url += "&after=" + std::to_string(at.after);
    else if (at.before)
        url += "&before=" + std::to_string(at.before);
    if (!query.search.empty())
        url += "&q=" + UrlEncode(query.search);
    return url + extra;
}

std::string Plural(std::size_t count, const std::string& one, const std::string& many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// 10000 as "10,000".
std::string WithThousands(std::size_t number)
{
    std::string digits = std::to_string(number);
    // Commas go in from the right: "1234567" gets one at index 4, then at index 1, giving
    // "1,234,567".
    for (std::size_t at = digits.size(); at > 3; at -= 3)
        digits.insert(at - 3, ",");
    return digits;
}

std::string CountText(std::size_t count, bool more)
{
    // When the count stopped, count is not shown; the index's bound is shown instead.
    if (!more)
        return Plural(count, "message", "messages");
    return "more than " + WithThousands(quarantineindex::CountBound) + " messages";
}

void ShowList(PageContext& context)
{
    QuarantineQuery query = QueryOf(context.request.query, context.site.Settings().pageSize);
    // The index is tried first, anchors included; only without it is the web object needed.
    std::optional<QuarantinePageLines> indexed = IndexedQuarantinePage(context.session.CurrentUser(), query);
    if (!indexed) {
        auto object = context.Object();
        if (!object)
            return;
        // Row anchors only mean something in the index, so they are dropped; SelectPage leaves
        // firstRow at 0, so the links below go by page number.
        query.after = query.before = 0;
        indexed = SelectPage(ParseHeaderLines(object->Text("GetHeaders")), query);
    }
    const QuarantinePageLines& page = *indexed;
    // select=page ticks every sound line on this page; damaged lines get no id to tick.
    const bool selectPage = context.request.QueryValue("select") == "page";

    TemplateData rows{TemplateData::type::list};
    for (const HeaderRecord& record : page.lines) {
        TemplateData row;
        if (record.damaged) {
            row.set("damaged", true);
            // A damaged line shows at most the first 300 bytes of its raw text.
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
    // With moreThanCounted, pages is only a lower bound, hence the prefix.
    data.set("pages", (page.moreThanCounted ? "more than " : "") + std::to_string(page.pages));
    data.set("matching", CountText(page.matching, page.moreThanCounted));
    data.set("scopeCount", page.moreThanCounted ? std::string("messages") : Plural(page.matching, "message", "messages"));
    data.set("searching", !query.search.empty());
    data.set("total", std::to_string(page.total));
    data.set("incomplete", page.incomplete);
    if (query.after)
        data.set("after", std::to_string(query.after));
    if (query.before)
        data.set("before", std::to_string(query.before));
    // Previous anchors before this page's first row and Next after its last; the page numbers are
    // kept for display, and Previous never goes below 1.
    const bool byRow = page.firstRow != 0;
    if (page.hasPrevious)
        data.set("prevUrl", ViewUrl(context, query, {page.page > 1 ? page.page - 1 : 1, 0, byRow ? page.firstRow : 0}));
    if (page.hasNext)
        data.set("nextUrl", ViewUrl(context, query, {page.page + 1, byRow ? page.lastRow : 0, 0}));
    data.set("selectPageUrl", ViewUrl(context, query, SamePage(query), "&select=page"));
    data.set("clearUrl", context.Url("/quarantine"));
    // Column headers sort; a second click on the same column turns the order round.
    for (const std::string column : {"date", "sender", "subject"}) {
        QuarantineQuery sorted = query;
        sorted.sort = column;
        sorted.descending = column == query.sort ? !query.descending : column == "date";
        data.set(column + "SortUrl", ViewUrl(context, sorted, {}));
        data.set(column + "Aria", column == query.sort ? (query.descending ? "descending" : "ascending") : "none");
        data.set(column + "Mark", column == query.sort ? (query.descending ? " \u25BC" : " \u25B2") : "");
    }
    context.Render("quarantine", "Quarantine", data);
}

// The ticked ids, each once, in their order.
std::vector<std::string> TickedIds(PageContext& context)
{
    // The set drops repeats while the vector keeps the form's order, so an id ticked twice is
    // acted on once.
    std::vector<std::string> ids;
    std::set<std::string> seen;
    for (const std::string& id : context.request.FormValues("id"))
        if (seen.insert(id).second)
            ids.push_back(id);
    return ids;
}

// The ids the form names that are the user's: the ticked ones, or every message that matches the search.
std::vector<std::string> SelectedIds(PageContext& context, WebObject& object)
{
    // scope=all takes every match of the posted q, which may reach far past the shown page;
    // otherwise only the ticked ids that belong to the user.
    const bool all = context.request.FormValue("scope") == "all";
    const std::string& user = context.session.CurrentUser();
    const std::optional<std::vector<std::string>> indexed =
        all ? IndexedMatchingIds(user, context.request.FormValue("q")) : IndexedKnownIds(user, TickedIds(context));
    if (indexed)
        return *indexed;
    // Without an index the whole header list is read and filtered the same way here.
    const std::vector<HeaderRecord> records = ParseHeaderLines(object.Text("GetHeaders"));
    std::vector<std::string> ids;
    if (all) {
        // The page size of 1 plays no part: MatchingLines returns every match and does no paging.
        for (const HeaderRecord& record : MatchingLines(records, QueryOf(context.request.form, 1)))
            if (!record.damaged)
                ids.push_back(record.messageId);
        return ids;
    }
    std::set<std::string> known;
    for (const HeaderRecord& record : records)
        if (!record.damaged)
            known.insert(record.messageId);
    // Ticked ids that are not among the user's sound lines are dropped without a message.
    for (const std::string& id : TickedIds(context))
        if (known.count(id))
            ids.push_back(id);
    return ids;
}

void Act(PageContext& context, WebObject& object)
{
    const std::string action = context.request.FormValue("action");
    // Checked before any id is looked up, so an unknown action leaves the quarantine untouched.
    if (action != "delete" && action != "salvage" && action != "salvage-friend")
        return context.Fail(400, "Choose Delete, Salvage or Salvage + add sender to friends.");
    const std::vector<std::string> ids = SelectedIds(context, object);
    // The form carries the list's own query fields, so the redirect returns to the same search,
    // sort and page.
    const QuarantineQuery back = QueryOf(context.request.form, context.site.Settings().pageSize);
    if (ids.empty()) {
        context.Flash("No message was selected.", true);
        return context.response.Redirect(ViewUrl(context, back, SamePage(back)));
    }
    std::string message;
    bool error = false;
    if (action == "delete") {
        // The replies are not read, so the flash counts the ids asked for.
        for (const std::string& id : ids)
            object.Call("DeleteMsg", {id});
        message = "Deleted " + Plural(ids.size(), "message", "messages") + ".";
    } else {
        std::size_t salvaged = 0, kept = 0;
        std::set<std::string> senders;
        for (const std::string& id : ids) {
            // The sender is read before salvaging, because a salvaged message's header is gone
            // afterwards. Each id costs three calls, so 50 ids make 150.
            const auto record = ParseHeaderLines(object.Text("GetHeaderByMsgId", {id}));
            object.Call("SalvageMsg", {id});
            // Salvage reports nothing: a message still in the quarantine was not taken.
            if (!object.Text("GetHeaderByMsgId", {id}).empty())
                ++kept;
            else
                ++salvaged;
            // The set makes many messages from one sender add one friend; a kept message's sender
            // is collected too.
            if (!record.empty() && !record[0].damaged && !record[0].sender.empty())
                senders.insert(record[0].sender);
        }
        message = "Salvaged " + Plural(salvaged, "message", "messages") + ".";
        if (kept) {
            message += " " + Plural(kept, "message was", "messages were") + " not taken by the mail server and " +
                       (kept == 1 ? "stays" : "stay") + " in the quarantine.";
            // A single kept message makes the whole flash an error, even when others were
            // salvaged.
            error = true;
        }
        if (action == "salvage-friend") {
            for (const std::string& sender : senders)
                object.Call("AddFriend", {sender});
            message += " Added " + Plural(senders.size(), "sender", "senders") + " to your friends.";
        }
    }
    context.Flash(message, error);
    context.response.Redirect(ViewUrl(context, back, SamePage(back)));
}

} // namespace

void QuarantinePage(PageContext& context)
{
    // GET shows the list, and POST acts; only the POST path fetches the web object up front, since
    // the list may come from the index.
    if (!context.request.IsPost())
        return ShowList(context);
    auto object = context.Object();
    if (!object)
        return;
    Act(context, *object);
}

} // namespace korvane::web
