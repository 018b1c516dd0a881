// Salvaging a quarantined message: deliver it to the mail server after all, then have the
// filtering service delete it.
#include "core/DebugLog.h"
#include "core/KorvaneEnterprise.h"
#include "domain/quarantine/QuarantineLayout.h"
#include "quarantine/SmtpDelivery.h"
#include "core/ResultString.h"
#include "domain/base/SingleName.h"

#include <algorithm>

namespace korvane {

using namespace platform::com;

HRESULT KorvaneEnterprise::SalvageMsg(BSTR MsgId)
{
    if (currentUserId_.empty())
        return S_OK;
    const std::string messageId = FromComString(MsgId);
    ReloadSettings();
    RebuildMessageIndexIfEmpty();
    if (!IsSingleName(currentUserId_) || !IsSingleName(messageId))
        return S_OK;
    const SmtpAccount account{settings_.mailServerHost, settings_.mailUserName, settings_.mailPassword};
    ForEachMessageFile(settings_.quarantineRoot, currentUserId_, messageId, [&](const std::string& path) {
        const DeliveryOutcome outcome = DeliverMessage(account, path);
        // Only a message the mail server took may leave the quarantine: anything else would lose it.
        if (outcome != DeliveryOutcome::Delivered) {
            DebugLog("salvage of " + messageId + " not delivered: " + DescribeOutcome(outcome) +
                     " - the message stays in the quarantine");
            return false;
        }
        std::erase(messageIndex_, path);
        DeleteMsg(MsgId);
        return false;
    }, MessageFolders::AddressFoldersOnly);
    return S_OK;
}

} // namespace korvane
