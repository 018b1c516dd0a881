// The administrator's pages beyond the status: server settings, the administrator password and
// the lists the administrator keeps (domains, From filters, body filters, accounts).
#include "Pages.h"
#include "SpamThreshold.h"
#include "TextLines.h"

#include "domain/config/ScannerSettings.h"
#include "domain/config/QuarantineSettings.h"
#include "domain/config/SiteSettings.h"

#include <functional>

namespace korvane::web {

namespace {

// True when the text holds neither CR nor LF. The settings pages use it to refuse values spread
// over several lines before they reach the filtering service.
bool OneLine(const std::string& text) { return text.find_first_of("\r\n") == std::string::npos; }

// Describes one list page. path is both the route AdminPage matches and the redirect target after
// a change. readMethod with readArguments returns the list as text, one entry a line, and
// addMethod or deleteMethod gets the entry as its only argument.
struct AdminList {
    std::string path, title, intro, what;
    std::string readMethod;
    std::vector<std::string> readArguments;
    std::string addMethod, deleteMethod;
};

const std::vector<AdminList>& AdminLists()
{
    // Domains are read through GetSettingValue with "Domains" as its argument. The other lists
    // each have their own reader that takes no arguments.
    static const std::vector<AdminList> lists = {
        {"/admin/domains", "Domains", "The mail domains this gateway accepts mail for.", "domain", "GetSettingValue",
         {"Domains"}, "AddDomain", "DeleteDomain"},
        {"/admin/fromfilters", "From filters", "Mail from these senders is quarantined for everyone.", "From filter",
         "GetFromFilters", {}, "AddFromFilter", "DeleteFromFilter"},
        {"/admin/bodyfilters", "Body filters", "Mail whose text holds one of these is quarantined for everyone.",
         "body filter", "GetBodyFilters", {}, "AddBodyFilter", "DeleteBodyFilter"},
        {"/admin/accounts", "Accounts", "The mailboxes whose mail the gateway filters.", "account", "GetAccounts", {},
         "AddAccount", "DeleteAccount"},
    };
    return lists;
}

void AdminListPage(PageContext& context, const AdminList& list)
{
    auto object = context.Object();
    if (!object)
        return;
    if (context.request.IsPost()) {
        const std::string action = context.request.FormValue("action");
        const std::string entry = context.request.FormValue("entry");
        // An unknown action is refused with 400 before the entry is looked at.
        if (action != "add" && action != "delete")
            return context.Fail(400, "Unknown action.");
        if (!IsListEntry(entry)) {
            // An entry that is not a valid list entry only produces an error flash. No method is
            // called, and the page still redirects.
            context.Flash("Enter a " + list.what + " of one line and at most 255 bytes.", true);
        } else {
            object->Call(action == "add" ? list.addMethod : list.deleteMethod, {entry});
            context.Flash(std::string(action == "add" ? "Added " : "Deleted ") + list.what + " \"" + entry + "\".");
        }
        return context.response.Redirect(context.Url(list.path));
    }
    TemplateData entries{TemplateData::type::list};
    const std::vector<std::string> lines = Lines(object->Text(list.readMethod, list.readArguments));
    for (const std::string& line : lines) {
        TemplateData entry;
        entry.set("entry", line);
        // Only account entries link to the per-account page, with the account URL-encoded into its
        // id parameter.
        if (list.path == "/admin/accounts")
            entry.set("url", context.Url("/admin/account") + "?id=" + UrlEncode(line));
        entries.push_back(entry);
    }
    TemplateData data;
    data.set("entries", entries);
    // hasEntries lets the template tell an empty list from a filled one.
    data.set("hasEntries", !lines.empty());
    data.set("action", context.Url(list.path));
    data.set("title", list.title);
    data.set("intro", list.intro);
    data.set("what", list.what);
    context.Render("admin-list", list.title, data);
}

// GetSettingValue and SaveServerSetting name the same values differently.
struct SettingName {
    // field is the form field, label names the setting in flash messages, readName goes to
    // GetSettingValue and saveName to SaveServerSetting. For example, the quarantine folder is
    // read as "SpamFolder" but saved as "MailPath".
    std::string field, label, readName, saveName;
};

const std::vector<SettingName>& SettingNames()
{
    static const std::vector<SettingName> names = {
        {"mailServer", "Mail server", "MailServerName", "MailServerName"},
        {"mailUser", "Mail server user name", "MailUserId", "UserName"},
        {"spamFolder", "Quarantine folder", "SpamFolder", "MailPath"},
    };
    return names;
}

// Settings of the configuration key that the web object does not know (the site's own, the
// scanner's): saved through the filtering service like the others, read back from the key.
enum class FieldKind { Number, Text, Address, Score, Switch };

struct KeySettingField {
    // name is both the form field and the name passed to SaveServerSetting. kind chooses the input
    // shown and, for Score, how the read-back is compared.
    const char* name;
    std::string label;
    FieldKind kind = FieldKind::Number;
};

// A group of such settings and how its stored values read as the form shows them.
struct KeySettingGroup {
    // fields and numbers are references, not copies, so the vectors they refer to must outlive the
    // group. The local ones here are all function statics.
    const std::vector<KeySettingField>& fields;
    // Because the key is read afresh on each call, the read-back after a save sees the value the
    // service actually stored.
    std::function<std::string(std::string_view name)> storedText; // reads the key afresh
    // Entries whose name matches a field supply the lowest and highest bounds shown with that
    // field.
    const std::vector<config::SiteNumberSetting>& numbers;
};

const std::vector<KeySettingField>& SiteSettingFields()
{
    static const std::vector<KeySettingField> fields = {
        {config::SitePageSize, "Quarantine lines a page"},
        {config::SiteIdleMinutes, "Idle minutes before a session ends"},
        {config::SiteSignInFailures, "Failed sign-ins before a user id has to wait"},
        {config::SiteSignInWindow, "Minutes in which those failures count"},
        {config::SiteSignInRate, "Sign-ins a minute from one address"},
        {config::SiteSignInBurst, "Sign-ins from one address at once"},
        {config::SitePublicAddress, "The site's public address", FieldKind::Address},
    };
    return fields;
}

const std::vector<KeySettingField>& ScannerSettingFields()
{
    static const std::vector<KeySettingField> fields = {
        {config::SpamScoreDefault, "Spam threshold of accounts without their own (1.0 to 50.0)", FieldKind::Score},
        {config::RejectScore, "Refuse mail at this score, unless a recipient's lists say good (0: never)", FieldKind::Score},
        {config::ScannerTimeout, "Seconds a scan may take", FieldKind::Number},
        {config::ScannerFailOpen, "When the scanner does not answer", FieldKind::Switch},
        {config::ScannerUseDns, "Checks that look things up in the DNS (SPF, DKIM, DMARC, blocklists)", FieldKind::Switch},
        {config::SpamReportAddress, "Address users send missed spam to (empty: none)", FieldKind::Text},
    };
    return fields;
}

std::string ScannerSettingText(std::string_view name)
{
    // All scanner settings are read on every call, and only the one asked for is returned. Scores
    // go through FormatSpamScore, switches become "1" or "0", and any name not matched above
    // yields the report address.
    const config::ScannerSettingValues values = config::ReadScannerSettings();
    if (name == config::SpamScoreDefault)
        return config::FormatSpamScore(values.spamScoreDefault);
    if (name == config::RejectScore)
        return config::FormatSpamScore(values.rejectScore);
    if (name == config::ScannerTimeout)
        return std::to_string(values.timeoutSeconds);
    if (name == config::ScannerFailOpen)
        return values.failOpen ? "1" : "0";
    if (name == config::ScannerUseDns)
        return values.useDns ? "1" : "0";
    return values.reportAddress;
}

// What a switch's two values mean on the form.
std::pair<std::string, std::string> SwitchLabels(std::string_view name)
{
    // Only ScannerFailOpen has its own wording. The first label of each pair belongs to the value
    // "1".
    if (name == config::ScannerFailOpen)
        return {"Let the lists decide alone (and log it)", "Ask the sender to try again later (451)"};
    return {"On", "Off"};
}

std::string SiteSettingText(const config::SiteSettingValues& values, std::string_view name)
{
    // The six numeric site settings are matched by name from this table. Quarantine days is read
    // from the quarantine settings, and any other name yields the public address.
    const std::pair<const char*, std::uint32_t> numbers[] = {
        {config::SitePageSize, values.pageSize},
        {config::SiteIdleMinutes, values.idleMinutes},
        {config::SiteSignInFailures, values.signInFailures},
        {config::SiteSignInWindow, values.signInWindowMinutes},
        {config::SiteSignInRate, values.signInRate},
        {config::SiteSignInBurst, values.signInBurst},
    };
    for (const auto& [numberName, number] : numbers)
        if (name == numberName)
            return std::to_string(number);
    if (name == config::QuarantineDays)
        return std::to_string(config::ReadQuarantineDays());
    return values.publicAddress;
}

std::string JoinLabels(const std::vector<std::string>& items)
{
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i)
        text += (i ? ", " : "") + items[i];
    return text;
}

// True when any setting of the group was sent to the filtering service.
bool SaveKeySettings(PageContext& context, WebObject& object, const KeySettingGroup& group, std::vector<std::string>& stored,
                     std::vector<std::string>& refused)
{
    // The first pass sends each changed, one-line value of at most 255 bytes. The second pass
    // re-reads only the fields that were sent and files each label under stored or refused. A
    // value equal to what is stored is skipped and appears in neither list.
    std::vector<const KeySettingField*> sent;
    for (const KeySettingField& field : group.fields) {
        // A form without the field leaves it alone.
        const std::vector<std::string> values = context.request.FormValues(field.name);
        if (values.empty())
            continue;
        const std::string& value = values.front();
        // Compared in the form's own format, so an untouched score showing "7.0" is not sent
        // again.
        if (value == group.storedText(field.name))
            continue;
        if (!OneLine(value) || value.size() > 255) {
            refused.push_back(field.label);
            continue;
        }
        // The call's result is not used. Whether the value was stored is decided by the read-back
        // below.
        object.Call("SaveServerSetting", {field.name, value});
        sent.push_back(&field);
    }
    // Read back: the service stores what it accepts, in its own form ("7" becomes "7.0").
    for (const KeySettingField* field : sent) {
        const std::string value = context.request.FormValue(field->name);
        const std::string now = group.storedText(field->name);
        // For a Score, a form value of "7" parses and formats to "7.0", which matches a stored
        // "7.0" and counts as stored. A value that does not parse counts only on exact equality.
        const bool same = now == value || (field->kind == FieldKind::Score && config::ParseSpamScore(value) &&
                                           config::FormatSpamScore(*config::ParseSpamScore(value)) == now);
        (same ? stored : refused).push_back(field->label);
    }
    return !sent.empty();
}

KeySettingGroup SiteSettingGroup()
{
    // The lambda reads the site settings again on every call instead of capturing them once.
    return {SiteSettingFields(), [](std::string_view name) { return SiteSettingText(config::ReadSiteSettings(), name); },
            config::SiteNumberSettings()};
}

KeySettingGroup ScannerSettingGroup()
{
    return {ScannerSettingFields(), ScannerSettingText, config::ScannerNumberSettings()};
}

const std::vector<KeySettingField>& QuarantineSettingFields()
{
    static const std::vector<KeySettingField> fields = {
        {config::QuarantineDays, "Days a message stays in the quarantine (0: until it is salvaged or deleted)"},
    };
    return fields;
}

KeySettingGroup QuarantineSettingGroup()
{
    // Static, so the reference the returned group holds stays valid after this function returns.
    static const std::vector<config::SiteNumberSetting> numbers = {config::QuarantineDaysSetting()};
    // The name is ignored, because the group has only the quarantine-days field.
    return {QuarantineSettingFields(), [](std::string_view) { return std::to_string(config::ReadQuarantineDays()); }, numbers};
}

TemplateData KeySettingData(const KeySettingGroup& group)
{
    TemplateData items{TemplateData::type::list};
    // Each item carries the stored value, one flag naming its input kind (Address uses isUrl),
    // bounds when numbers holds a setting of the same name, and, for switches, both labels and
    // whether the value is "1".
    for (const KeySettingField& field : group.fields) {
        TemplateData item;
        const std::string value = group.storedText(field.name);
        item.set("field", field.name);
        item.set("label", field.label);
        item.set("value", value);
        item.set(field.kind == FieldKind::Number    ? "isNumber"
                 : field.kind == FieldKind::Score   ? "isScore"
                 : field.kind == FieldKind::Switch  ? "isSwitch"
                 : field.kind == FieldKind::Address ? "isUrl"
                                                    : "isText",
                 true);
        for (const config::SiteNumberSetting& number : group.numbers)
            if (std::string_view(field.name) == number.name) {
                item.set("lowest", std::to_string(number.lowest));
                item.set("highest", std::to_string(number.highest));
            }
        if (field.kind == FieldKind::Switch) {
            const auto [on, off] = SwitchLabels(field.name);
            item.set("onLabel", on);
            item.set("offLabel", off);
            item.set("on", value == "1");
        }
        items.push_back(item);
    }
    return items;
}

void AdminSettingsPage(PageContext& context)
{
    auto object = context.Object();
    if (!object)
        return;
    if (context.request.IsPost()) {
        std::vector<std::string> stored, refused;
        for (const SettingName& name : SettingNames()) {
            // A form without the field leaves the setting alone rather than emptying it.
            const std::vector<std::string> values = context.request.FormValues(name.field);
            if (values.empty())
                continue;
            const std::string& value = values.front();
            // An unchanged value is skipped, so resubmitting the whole form sends only the fields
            // that differ.
            if (value == object->Text("GetSettingValue", {name.readName}))
                continue;
            if (!OneLine(value) || value.size() > 255) {
                refused.push_back(name.label);
                continue;
            }
            object->Call("SaveServerSetting", {name.saveName, value});
            // Read back: the service stores what it accepts, in its own form (a folder gets its
            // trailing backslash).
            const std::string now = object->Text("GetSettingValue", {name.readName});
            (now == value || now == value + "\\" ? stored : refused).push_back(name.label);
        }
        // The mail server password is written, never read back to a page.
        const std::string password = context.request.FormValue("mailPassword");
        // An empty password field keeps the stored password. A sent password cannot be read back,
        // so it is listed as stored once it has been handed over.
        if (!password.empty()) {
            if (OneLine(password) && password.size() <= 255) {
                object->Call("SaveServerSetting", {"Password", password});
                stored.push_back("Mail server password");
            } else {
                refused.push_back("Mail server password");
            }
        }
        // This host takes the site's new values at once; others read them within a few seconds.
        if (SaveKeySettings(context, *object, SiteSettingGroup(), stored, refused))
            context.site.RefreshSettings(true);
        SaveKeySettings(context, *object, QuarantineSettingGroup(), stored, refused);
        SaveKeySettings(context, *object, ScannerSettingGroup(), stored, refused);
        std::string message;
        if (!stored.empty())
            message += "Saved: " + JoinLabels(stored) + ". ";
        if (!refused.empty())
            message += "Not stored by the filtering service: " + JoinLabels(refused) + ".";
        // Reached when every field was absent or unchanged and no password was given.
        if (message.empty())
            message = "Nothing was changed.";
        // The flash is shown as an error whenever anything was refused, even if other values were
        // stored.
        context.Flash(message, !refused.empty());
        return context.response.Redirect(context.Url("/admin/settings"));
    }
    TemplateData fields{TemplateData::type::list};
    for (const SettingName& name : SettingNames()) {
        TemplateData field;
        field.set("field", name.field);
        field.set("label", name.label);
        field.set("value", object->Text("GetSettingValue", {name.readName}));
        fields.push_back(field);
    }
    TemplateData data;
    data.set("fields", fields);
    TemplateData groups{TemplateData::type::list};
    // The groups are built fresh for each request, so the page shows current values, in the order
    // Quarantine, site, scanner.
    for (const auto& [legend, group] : {std::pair{"Quarantine", QuarantineSettingGroup()}, std::pair{"This web site", SiteSettingGroup()},
                                         std::pair{"Content scanner", ScannerSettingGroup()}}) {
        TemplateData item;
        item.set("legend", legend);
        item.set("keyFields", KeySettingData(group));
        groups.push_back(item);
    }
    data.set("groups", groups);
    context.Render("admin-settings", "Settings", data);
}

void AdminPasswordPage(PageContext& context)
{
    if (context.request.IsPost()) {
        const std::string password = context.request.FormValue("password");
        // Mismatch or emptiness is checked before length. Both failures change nothing and still
        // redirect.
        if (password.empty() || password != context.request.FormValue("again")) {
            context.Flash("The two passwords are not the same. Nothing was changed.", true);
        } else if (!OneLine(password) || password.size() > 247) {
            context.Flash("The password must be one line of at most 247 bytes. Nothing was changed.", true);
        } else if (auto object = context.Object()) {
            object->Call("SaveAdminPwd", {password});
            context.Flash("The new administrator password was handed to the filtering service; it applies from the next sign-in.");
        } else {
            // Without a web object, the function returns without redirecting.
            return;
        }
        return context.response.Redirect(context.Url("/admin/password"));
    }
    context.Render("admin-password", "Administrator password", TemplateData());
}

void AdminAccountPage(PageContext& context)
{
    // The id comes from the form on a POST and from the query on a GET, so the page's forms must
    // post it back.
    const std::string account = context.request.IsPost() ? context.request.FormValue("id") : context.request.QueryValue("id");
    // An empty or multi-line id gets 404 before the web object is requested.
    if (account.empty() || !OneLine(account))
        return context.Fail(404, "There is no such account.");
    auto object = context.Object();
    if (!object)
        return;
    // Every handled POST redirects back to this account's own page.
    const std::string self = context.Url("/admin/account") + "?id=" + UrlEncode(account);
    if (context.request.IsPost()) {
        const std::string action = context.request.FormValue("action");
        const std::string entry = context.request.FormValue("entry");
        if (action == "addaddress" || action == "deleteaddress") {
            if (!IsListEntry(entry)) {
                context.Flash("Enter an address of one line and at most 255 bytes.", true);
            } else {
                object->Call(action == "addaddress" ? "AddEmailAddress" : "DeleteEmailAddress", {account, entry});
                context.Flash(std::string(action == "addaddress" ? "Added" : "Deleted") + " the address \"" + entry + "\".");
            }
        } else if (action == "save") {
            const std::string server = context.request.FormValue("altServer");
            std::string password = context.request.FormValue("altPassword");
            // The alternate password is write-only: an empty field keeps the stored one, which
            // is read here and never reaches the page.
            if (password.empty() && context.request.FormValue("clearPassword") != "1")
                password = object->Text("GetAltPwd", {account});
            if (!OneLine(server) || !OneLine(password) || server.size() > 255 || password.size() > 255) {
                context.Flash("The alternate server and password must each be one line of at most 255 bytes.", true);
            } else {
                // The skip checkbox is sent as "1" when checked and "0" otherwise.
                object->Call("SaveAccountData", {account, server, password, context.request.FormValue("skip") == "1" ? "1" : "0"});
                context.Flash("The account's settings were handed to the filtering service.");
            }
        } else if (action == "threshold") {
            SaveAccountThreshold(context, *object, account);
        } else {
            return context.Fail(400, "Unknown action.");
        }
        return context.response.Redirect(self);
    }
    TemplateData addresses{TemplateData::type::list};
    const std::vector<std::string> lines = Lines(object->Text("GetEmailAddresses", {account}));
    for (const std::string& line : lines) {
        TemplateData address;
        address.set("entry", line);
        addresses.push_back(address);
    }
    // Starts at 0, so the page shows skip as off if the call does not set the value.
    std::int32_t skip = 0;
    object->CallNumber("GetSkipAccount", {account}, skip);
    TemplateData data;
    data.set("id", account);
    data.set("addresses", addresses);
    data.set("hasAddresses", !lines.empty());
    data.set("altServer", object->Text("GetAltServer", {account}));
    data.set("skip", skip != 0);
    SetThresholdData(data, *object, account);
    data.set("action", context.Url("/admin/account"));
    context.Render("admin-account", "Account " + account, data);
}

// The account whose quarantine and lists the administrator's user pages show.
void AdminWorkOnPage(PageContext& context)
{
    // A GET only redirects to the accounts list. Only a POST changes whose data the user pages
    // show.
    if (!context.request.IsPost())
        return context.response.Redirect(context.Url("/admin/accounts"));
    const std::string account = context.request.FormValue("id");
    // An empty id is allowed and clears the chosen account, and "admin" is treated the same way.
    if (!account.empty() && !IsListEntry(account))
        return context.Fail(400, "There is no such account.");
    // Both the stored session and this request's session are updated, so later requests and the
    // rest of this one agree.
    context.site.Sessions().SetAccount(context.session.token, account == "admin" ? std::string() : account);
    context.session.account = account == "admin" ? std::string() : account;
    // After clearing, the user goes back to the accounts list; otherwise to the chosen account's
    // quarantine.
    context.response.Redirect(context.Url(account.empty() ? "/admin/accounts" : "/quarantine"));
}

// Accounts from a mail server's mailbox export or from a directory server.
void AdminImportPage(PageContext& context)
{
    // A GET shows the form without asking for the web object.
    if (!context.request.IsPost())
        return context.Render("admin-import", "Import accounts", TemplateData());
    auto object = context.Object();
    if (!object)
        return;
    const std::string action = context.request.FormValue("action");
    if (action == "mailboxes") {
        const auto file = context.request.files.find("export");
        const SiteSettings& settings = context.site.Settings();
        // The checks run in order: file missing or empty, too many bytes, too many lines. The size
        // message shows whole KiB, so an uploadBytes of 1048576 reads "1024 KiB". ImportMailboxes
        // returns an error text, which is empty on success.
        if (file == context.request.files.end() || file->second.content.empty()) {
            context.Flash("Choose a mailbox export to upload.", true);
        } else if (file->second.content.size() > settings.uploadBytes) {
            context.Flash("The export is larger than " + std::to_string(settings.uploadBytes / 1024) + " KiB.", true);
        } else if (Lines(file->second.content).size() > settings.uploadRows) {
            context.Flash("The export has more than " + std::to_string(settings.uploadRows) + " lines.", true);
        } else {
            const std::string error = object->Text("ImportMailboxes", {file->second.content});
            context.Flash(error.empty() ? "The mailboxes were imported." : error, !error.empty());
        }
    } else if (action == "directory") {
        const std::string server = context.request.FormValue("server");
        const std::string user = context.request.FormValue("user");
        const std::string password = context.request.FormValue("password");
        // The server must be a valid list entry. The user and password are only length-checked and
        // may be empty.
        if (server.empty() || !IsListEntry(server) || user.size() > 255 || password.size() > 255) {
            context.Flash("Enter the directory server's name.", true);
        } else {
            const std::string error = object->Text("QueryServerForMailboxes", {server, user, password});
            context.Flash(error.empty() ? "The directory was asked; the accounts it listed were created." : error, !error.empty());
        }
    } else {
        // An unknown action gets 400 instead of a redirect.
        return context.Fail(400, "Unknown action.");
    }
    context.response.Redirect(context.Url("/admin/import"));
}

} // namespace

bool AdminPage(PageContext& context)
{
    // Returns true when the path is an admin page and has been handled, and false so the caller
    // can try other routes. Paths must match exactly, and the fixed pages are checked before the
    // list pages.
    const std::string& path = context.request.path;
    if (path == "/admin/status" || path == "/admin" || path == "/admin/")
        return AdminStatusPage(context), true;
    if (path == "/admin/settings")
        return AdminSettingsPage(context), true;
    if (path == "/admin/password")
        return AdminPasswordPage(context), true;
    if (path == "/admin/account")
        return AdminAccountPage(context), true;
    if (path == "/admin/import")
        return AdminImportPage(context), true;
    if (path == "/admin/workon")
        return AdminWorkOnPage(context), true;
    for (const AdminList& list : AdminLists())
        if (path == list.path)
            return AdminListPage(context, list), true;
    return false;
}

} // namespace korvane::web
