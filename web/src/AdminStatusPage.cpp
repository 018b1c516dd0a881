// The administrator's status page: the filtering service's state and counters, Start, Stop and
// Net Update, the quarantine's size as its index counts it, and the content scanner's state as its
// service keeps it.
#include "IndexedQuarantine.h"
#include "Pages.h"

#include "domain/config/ConfigKeyNames.h"
#include "domain/config/QuarantineSettings.h"
#include "domain/scanner/ScannerStatus.h"
#include "registry/Registry.h"

#include <cstdint>
#include <ctime>

namespace korvane::web {

namespace {

// The object reads two of the service's three conversation counters; the third is read where the
// service keeps it, and shown as the object shows a count it could not read (-1).
std::string DoneCount()
{
    using namespace platform::registry;
    Key threads;
    std::uint32_t value = 0;
    if (Key::Open(RootKey::LocalMachine, std::string(config::KeyPath) + "\\" + config::Threads, Access::Read,
                  threads) != platform::err::Success ||
        threads.QueryDword(config::Done, value) != platform::err::Success)
        return "-1";
    return std::to_string(static_cast<std::int32_t>(value));
}

// The scanner's state, version and what its statistics have learned, as kvscan last saw them.
void SetScannerData(TemplateData& data)
{
    const scanner::ScannerStatus status = scanner::ReadScannerStatus();
    const std::time_t now = std::time(nullptr);
    data.set("scannerState", scanner::DescribeScannerStatus(status, static_cast<std::int64_t>(now)));
    data.set("scannerVersion", status.version.empty() ? std::string("not known yet") : "rspamd " + status.version);
    data.set("learnedSpam", std::to_string(status.learnedSpam));
    data.set("learnedGood", std::to_string(status.learnedGood));
    data.set("scanned", std::to_string(status.scanned));
    std::string looked = "never";
    const std::time_t updated = static_cast<std::time_t>(status.updated);
    std::tm local{};
    char text[32];
    if (status.updated > 0 && localtime_r(&updated, &local) && std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local))
        looked = text;
    data.set("scannerLooked", looked);
}

// How many messages the quarantine holds, as its index counts them.
std::string QuarantinedText()
{
    const quarantineindex::IndexReader* index = QuarantineIndexNow();
    if (!index)
        return "not counted yet: the filtering service has not indexed the quarantine";
    const quarantineindex::Totals totals = index->AllTotals();
    std::string text = std::to_string(totals.messages) + (totals.messages == 1 ? " message" : " messages") + " for " +
                       std::to_string(totals.accounts) + (totals.accounts == 1 ? " account" : " accounts");
    const auto state = index->State();
    if (state && !state->ready)
        text += " so far (the quarantine is still being indexed)";
    return text;
}

std::string KeepingText()
{
    const std::uint32_t days = config::ReadQuarantineDays();
    return days == 0 ? "until they are salvaged or deleted" : std::to_string(days) + (days == 1 ? " day" : " days");
}

} // namespace

void AdminStatusPage(PageContext& context)
{
    auto object = context.Object();
    if (!object)
        return;
    if (context.request.IsPost()) {
        const std::string action = context.request.FormValue("action");
        // An empty answer means the service manager took the request; the state below shows how
        // far the service has got.
        if (action == "start") {
            const std::string refused = object->Text("StartKorvane");
            context.Flash(refused.empty() ? "The filtering service was asked to start." : refused, !refused.empty());
        } else if (action == "stop") {
            const std::string refused = object->Text("StopKorvane");
            context.Flash(refused.empty() ? "The filtering service was asked to stop." : refused, !refused.empty());
        } else if (action == "netupdate") {
            const std::string outcome = object->Text("SilentNetUpdate");
            context.Flash(outcome.empty() ? "The update check stored no outcome." : outcome);
        } else
            return context.Fail(400, "Unknown action.");
        return context.response.Redirect(context.Url("/admin/status"));
    }
    TemplateData data;
    data.set("status", object->Text("GetServerStatus"));
    data.set("waiting", object->Text("GetSettingValue", {"Waiting"}));
    data.set("processing", object->Text("GetSettingValue", {"Processing"}));
    data.set("done", DoneCount());
    data.set("mailServer", object->Text("GetSettingValue", {"MailServerName"}));
    data.set("spamFolder", object->Text("GetSettingValue", {"SpamFolder"}));
    SetScannerData(data);
    data.set("quarantined", QuarantinedText());
    data.set("keeping", KeepingText());
    context.Render("admin-status", "Status", data);
}

} // namespace korvane::web
