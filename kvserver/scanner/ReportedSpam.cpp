/*
 * Recognises reports of missed spam by their recipient and posts each message attached to such a
 * report to the shared lesson queue as spam.
 */
#include "scanner/ReportedSpam.h"
#include "scanner/ScannerLessons.h"

#include "ascii/Ascii.h"
#include "log/ServerLog.h"
#include "domain/verdict/MessageText.h"

namespace kvserver {

bool IsReportAddress(std::string_view recipient, std::string_view reportAddress)
{
    return !reportAddress.empty() && platform::ascii::EqualIgnoringCase(recipient, reportAddress);
}

ReportOutcome LearnReportedSpam(std::string_view message, const std::string& reporter)
{
    ReportOutcome outcome;
    for (std::string& attached : korvane::AttachedMessages(message)) {
        ++outcome.attached;
        const std::string what = "a message reported by " + reporter;
        // A full queue refuses only this message; the loop goes on with the next attachment.
        if (LessonQueue::Shared().Post(korvane::Lesson::Spam, std::move(attached), what))
            ++outcome.handedOver;
        else
            ServerLog("lesson dropped, too many wait for the scanner: " + what);
    }
    if (outcome.attached == 0)
        ServerLog("report of missed spam from " + reporter + " holds no attached message: nothing learned");
    return outcome;
}

} // namespace kvserver
