// Signing in: the administrator against the stored password, anyone else by POP3.
#include "core/KorvaneEnterprise.h"
#include "core/ModuleFile.h"
#include "core/Pop3SignIn.h"
#include "core/ResultString.h"
#include "domain/quarantine/QuarantineLayout.h"
#include "domain/config/AccountValueReader.h"
#include "domain/config/ConfigKeyNames.h"
#include "domain/config/DeploymentSettings.h"
#include "domain/config/Scramble.h"

namespace korvane {

using namespace platform::com;

namespace {

DeploymentSettings Deployment() { return ReadDeploymentSettings(ModuleFile().parent_path()); }

bool HoldsLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

} // namespace

HRESULT KorvaneEnterprise::Login(BSTR UserIdParm, BSTR PwdParm, Out<std::int16_t> LoggedIn)
{
    ReloadSettings();
    const std::string userId = FromComString(UserIdParm);
    const std::string password = FromComString(PwdParm);
    if (IsAdministrator(userId)) {
        // The default password applies, in memory only, while none is stored.
        if (settings_.adminPasswordStored.empty())
            settings_.adminPasswordStored = ScrambleWhole(Deployment().defaultAdminPassword);
        const bool matches = ScrambleLinePreserving(settings_.adminPasswordStored) == password &&
                             !settings_.adminPasswordStored.empty();
        LoggedIn.Set(matches ? signIn::Accepted : signIn::Refused);
        return S_OK;
    }
    // A line break would end the POP3 command early and start another one.
    if (HoldsLineBreak(userId) || HoldsLineBreak(password)) {
        LoggedIn.Set(signIn::Refused);
        return S_OK;
    }
    std::string host = settings_.mailServerHost;
    if (const std::string alternate = ReadAccountValue(userId, config::AlternateMailServer); !alternate.empty())
        host = alternate;
    if (host.empty())
        host = Deployment().fallbackPop3Host;
    const std::int16_t result = CheckPop3Password(host, userId, password);
    if (result == signIn::Accepted)
        currentUserId_ = userId;
    LoggedIn.Set(result);
    return S_OK;
}

} // namespace korvane
