#include "domain/salvage/Salvage.h"

#include "domain/base/SingleName.h"
#include "domain/log/DebugLog.h"
#include "domain/quarantine/MessageDeletion.h"
#include "domain/quarantine/QuarantineLayout.h"
#include "domain/quarantine/ScannerLesson.h"
#include "domain/salvage/internal/SmtpDelivery.h"

namespace korvane {

void Salvage::Message(const std::string& messageId)
{
    if (!session_.SignedIn())
        return;
    session_.Reload();
    quarantine_.ListIfEmpty();
    if (!IsSingleName(session_.userId) || !IsSingleName(messageId))
        return;
    const Settings& settings = session_.settings;
    const SmtpAccount account{settings.mailServerHost, settings.mailUserName, settings.mailPassword};
    ForEachMessageFile(settings.quarantineRoot, session_.userId, messageId, [&](const std::string& path) {
        const DeliveryOutcome outcome = DeliverMessage(account, path);
        // Only a message the mail server took may leave the quarantine: anything else would lose it.
        if (outcome != DeliveryOutcome::Delivered) {
            DebugLog("salvage of " + messageId + " not delivered: " + DescribeOutcome(outcome) +
                     " - the message stays in the quarantine");
            return false;
        }
        quarantine_.Forget(path);
        // Taken by the mail server, so it was good; the deletion that follows teaches nothing.
        TeachScanner(session_, messageId, Lesson::Good);
        DeleteQuarantinedMessage(session_, messageId);
        return false;
    }, MessageFolders::AddressFoldersOnly);
}

} // namespace korvane
