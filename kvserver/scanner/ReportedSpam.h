#pragma once
// Reports of missed spam: a user of a hosted domain sends the spam that reached the mailbox,
// attached whole (message/rfc822), to the report address (the setting SpamReportAddress). Each
// attached message is learned as spam, in the background like the users' other lessons; the
// report itself goes to no one. The SMTP conversation decides that a message is such a report
// (the recipient is the report address, the sender hosted) and hands it here.
#include <cstddef>
#include <string>
#include <string_view>

namespace kvserver {

// Whether a recipient is the report address (compared without case); never when none is set.
bool IsReportAddress(std::string_view recipient, std::string_view reportAddress);

struct ReportOutcome {
    std::size_t attached = 0;   // messages found attached
    std::size_t handedOver = 0; // of them, posted to the scanner
};

// `message` as its sender wrote it (no dot-stuffing); `reporter` names the sender for the log.
ReportOutcome LearnReportedSpam(std::string_view message, const std::string& reporter);

} // namespace kvserver
