/*
 * Takes the threshold typed in a form, saves it through the web object and reads it back, flashing
 * the outcome. SetThresholdData fills a form with the account's value and the default.
 */
#include "SpamThreshold.h"

#include "domain/config/ScannerSettings.h"

namespace korvane::web {

void SaveAccountThreshold(PageContext& context, WebObject& object, const std::string& account)
{
    const std::string wanted = context.request.FormValue("spamScore");
    const std::optional<config::SpamScoreValue> score = config::ParseThreshold(wanted);
    // Unreadable input stops here, before anything is saved.
    if (!wanted.empty() && !score)
        return context.Flash("Enter a spam threshold from 1.0 to 50.0 with at most one decimal, or nothing for the default.",
                             true);
    // Formatted the same way as the service's answer, so the read-back comparison holds however it
    // was typed; empty clears it.
    const std::string canonical = score ? config::FormatSpamScore(*score) : std::string();
    object.Call("SaveSpamScore", {account, canonical});
    // A refusal or an unreachable service both show as a mismatch.
    if (object.Text("GetSpamScore", {account}) != canonical)
        return context.Flash("The filtering service did not store the spam threshold. Try again later.", true);
    context.Flash(score ? "Messages scoring " + canonical + " or more are held as spam."
                        : "The gateway's default spam threshold applies.");
}

void SetThresholdData(TemplateData& data, WebObject& object, const std::string& account)
{
    data.set("spamScore", object.Text("GetSpamScore", {account}));
    data.set("defaultScore", config::FormatSpamScore(config::ReadScannerSettings().spamScoreDefault));
}

} // namespace korvane::web
