/*
 * Judges each recipient of a received message by its account, writes each spam copy into that
 * account's quarantine and hands the good recipients together, as one copy, to the good-mail sink.
 * It then logs one line for the message and picks the SMTP reply. Every verdict is made before
 * anything is written, so a missing sink refuses the whole message with nothing kept.
 */
#include "mail/MailDelivery.h"

#include "log/ServerLog.h"
#include "domain/verdict/MailVerdict.h"
#include "mail/CurrentSettings.h"
#include "mail/MessageFile.h"
#include "mail/QuarantineWriter.h"

namespace kvserver {

namespace {

// One recipient's place and verdict, kept so the writing pass and the log need not judge again.
struct Judged {
    std::string recipient;
    std::optional<QuarantinePlace> place;
    korvane::Verdict verdict;
};

} // namespace

SmtpReply DeliverMessage(const ReceivedMessage& message, const GoodMailSink& good)
{
    // One look at the settings for the whole message: every recipient is placed in the same quarantine.
    const std::string root = CurrentSettings()->quarantineRoot;
    const korvane::MessageText text = korvane::ReadMessageText(message.data);
    std::vector<Judged> judged;
    GoodMail goodMail{message.sender, {}, message.data, NewMailId()};
    for (const std::string& recipient : message.recipients) {
        Judged one{recipient, FindAccountOf(root, recipient), {}};
        // A recipient with no account folder is judged with an empty account name.
        one.verdict = korvane::JudgeMessage(one.place ? one.place->account : std::string(), message.sender, text);
        if (!one.verdict.spam)
            goodMail.recipients.push_back(recipient);
        judged.push_back(std::move(one));
    }
    // One id on every line the log has about this message, the relay's lines included.
    const std::string summary = goodMail.id + " from <" + message.sender + "> (" + message.client + ") to " + CommaList(message.recipients) + ", " +
                                std::to_string(message.data.size()) + " bytes";
    // Refused before any quarantine write, so nothing is kept twice when the client sends again.
    if (!goodMail.recipients.empty() && !good) {
        ServerLog("mail " + summary + ": refused for now, good mail cannot be relayed yet");
        return smtp::NoRelayNow;
    }
    std::vector<std::string> outcomes;
    bool kept = true;
    for (const Judged& one : judged) {
        if (!one.verdict.spam)
            continue;
        const auto id = QuarantineMessage(root, *one.place, message.sender, one.recipient, message.data);
        // Stays true only while every quarantine copy and the spool copy were written; for
        // example, two spam copies saved and the spool failing still gives MessageNotKept.
        kept = kept && id.has_value();
        outcomes.push_back(one.recipient + ": spam by " + one.verdict.rule + ", " +
                           (id ? "quarantined as " + one.place->account + "\\" + one.place->addressFolder + "\\" + *id
                               : std::string("NOT quarantined")));
    }
    if (!goodMail.recipients.empty()) {
        const auto id = good(goodMail);
        kept = kept && id.has_value();
        for (const Judged& one : judged) {
            if (!one.verdict.spam)
                outcomes.push_back(one.recipient + ": good by " + one.verdict.rule + ", " + (id ? "spooled" : "NOT spooled"));
        }
    }
    ServerLog("mail " + summary + ": " + CommaList(outcomes));
    if (!kept)
        return smtp::MessageNotKept;
    return smtp::MessageAccepted;
}

} // namespace kvserver
