// Salvaging a quarantined message: deliver it to the mail server after all, then have the
// filtering service delete it.
#include "core/DebugLog.h"
#include "core/KorvaneEnterprise.h"
#include "files/FileFinder.h"
#include "files/Folders.h"
#include "quarantine/SmtpDelivery.h"
#include "core/ResultString.h"
#include "shared/SingleName.h"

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
    const std::string accountFolder = AccountFolder();
    platform::files::FileFinder finder;
    platform::files::FindData data;
    for (auto code = finder.FindFirst(accountFolder + "\\*.*", data, platform::files::FindDetail::NamesAndKinds);
         code == platform::err::Success; code = finder.FindNext(data)) {
        if (!data.isDirectory || data.name == "." || data.name == "..")
            continue;
        const std::string path = accountFolder + "\\" + data.name + "\\" + messageId + ".tmp";
        if (!platform::files::FileExists(path))
            continue;
        const DeliveryOutcome outcome = DeliverMessage(account, path);
        // Only a message the mail server took may leave the quarantine: anything else would lose it.
        if (outcome != DeliveryOutcome::Delivered) {
            DebugLog("salvage of " + messageId + " not delivered: " + DescribeOutcome(outcome) +
                     " - the message stays in the quarantine");
            continue;
        }
        std::erase(messageIndex_, path);
        DeleteMsg(MsgId);
    }
    return S_OK;
}

} // namespace korvane
