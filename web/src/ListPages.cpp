// The user's own lists: friends (add, delete, upload an address book) and acceptable phrases.
#include "Pages.h"
#include "TextLines.h"

namespace korvane::web {

namespace {

// An entry travels as one command line to the filtering service: one line, and not too long.
std::string EntryProblem(const std::string& entry, const std::string& what)
{
    // An empty result means the entry may be sent; an empty entry is refused first, so the later
    // messages can assume there is text.
    if (entry.empty())
        return "Enter " + what + ".";
    // A CR or LF anywhere, not only at the end, would split the command line, so both are refused.
    if (entry.find_first_of("\r\n") != std::string::npos)
        return "The " + what + " must be on one line.";
    // The limit counts bytes, not characters: 100 letters of three-byte UTF-8 are 300 bytes and
    // are refused.
    if (entry.size() > 255)
        return "The " + what + " is longer than 255 bytes.";
    return {};
}

// One list's wiring: the title, the template name, which is also the path redirected to, the web
// object's read, add and remove calls, and the noun used in messages.
struct ListPage {
    std::string title, templateName, read, add, remove, what;
};

void ShowList(PageContext& context, WebObject& object, const ListPage& page)
{
    TemplateData entries{TemplateData::type::list};
    // Each line of the read call's reply becomes one entry; an empty reply gives no entries and
    // hasEntries false.
    const std::vector<std::string> lines = Lines(object.Text(page.read));
    for (const std::string& line : lines) {
        TemplateData entry;
        entry.set("entry", line);
        entries.push_back(entry);
    }
    TemplateData data;
    data.set("entries", entries);
    data.set("hasEntries", !lines.empty());
    // Integer division rounds down, so a limit of 1500 bytes shows as 1 KiB.
    data.set("uploadLimit", std::to_string(context.site.Settings().uploadBytes / 1024) + " KiB");
    data.set("uploadRows", std::to_string(context.site.Settings().uploadRows));
    context.Render(page.templateName, page.title, data);
}

// Each refusal flashes an error and returns; the redirect is left to ChangeList.
void ImportAddressBook(PageContext& context, WebObject& object)
{
    const auto file = context.request.files.find("book");
    if (file == context.request.files.end() || file->second.content.empty()) {
        context.Flash("Choose an address book file to upload.", true);
        return;
    }
    const std::string& content = file->second.content;
    const SiteSettings& settings = context.site.Settings();
    if (content.size() > settings.uploadBytes) {
        context.Flash("The address book is larger than " + std::to_string(settings.uploadBytes / 1024) +
                          " KiB. Upload a smaller file.", true);
        return;
    }
    // Rows are newlines plus one, so a last line without a newline still counts: "a\nb" is 2 rows
    // and "a\nb\n" is 3.
    std::size_t rows = 1;
    for (char c : content)
        rows += c == '\n';
    if (rows > settings.uploadRows) {
        context.Flash("The address book has more than " + std::to_string(settings.uploadRows) +
                          " lines. Upload a smaller file.", true);
        return;
    }
    // The call's reply is not read, so the flash only says the file was handed over.
    object.Call("ImportAddressBook", {content});
    context.Flash("The address book was handed to the filtering service; its addresses appear in your friends once it has stored them.");
}

void ChangeList(PageContext& context, WebObject& object, const ListPage& page)
{
    const std::string action = context.request.FormValue("action");
    // Upload is only taken on the friends page; on the phrases page it falls through to the 400
    // below.
    if (action == "upload" && page.templateName == "friends") {
        ImportAddressBook(context, object);
    } else if (action == "add" || action == "delete") {
        const std::string entry = context.request.FormValue("entry");
        if (const std::string problem = EntryProblem(entry, page.what); !problem.empty()) {
            context.Flash(problem, true);
        } else {
            // The page supplies the add or remove call, so one branch serves both lists.
            object.Call(action == "add" ? page.add : page.remove, {entry});
            context.Flash(std::string(action == "add" ? "Added " : "Deleted ") + page.what + " \"" + entry + "\".");
        }
    } else {
        // This branch returns before the redirect, leaving the answer to Fail.
        return context.Fail(400, "Unknown action.");
    }
    // Every handled action, done or refused, ends in a redirect to the list, where the flash shows
    // on the next request.
    context.response.Redirect(context.Url("/" + page.templateName));
}

void ListPageHandler(PageContext& context, const ListPage& page)
{
    auto object = context.Object();
    // With no web object the handler stops here and adds nothing itself.
    if (!object)
        return;
    if (context.request.IsPost())
        return ChangeList(context, *object, page);
    ShowList(context, *object, page);
}

} // namespace

void FriendsPage(PageContext& context)
{
    // The values follow ListPage's field order: title, template, read, add, remove, noun.
    ListPageHandler(context, {"Friends", "friends", "GetFriendsList", "AddFriend", "DeleteFriend", "friend"});
}

void PhrasesPage(PageContext& context)
{
    ListPageHandler(context, {"Acceptable phrases", "phrases", "GetAcceptablePhrases", "AddAcceptablePhrase",
                              "DeleteAcceptablePhrase", "phrase"});
}

} // namespace korvane::web
