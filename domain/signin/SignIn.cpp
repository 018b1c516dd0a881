/*
 * Decides a sign-in: the administrator's password against the stored one, anyone else's by POP3.
 * It picks the POP3 host in this order: the account's alternate server, the settings' mail server,
 * then the deployment settings' fallback.
 */
#include "domain/signin/SignIn.h"

#include "domain/config/AccountValueReader.h"
#include "domain/config/ConfigKeyNames.h"
#include "domain/config/DeploymentSettings.h"
#include "domain/config/Scramble.h"
#include "domain/quarantine/QuarantineLayout.h"
#include "domain/signin/internal/Pop3SignIn.h"

namespace korvane {

namespace {

bool HoldsLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

} // namespace

std::int16_t SignIn::LoginAdministrator(const std::string& password)
{
    std::string& stored = session_.settings.adminPasswordStored;
    // The default password applies, in memory only, while none is stored.
    if (stored.empty())
        stored = ScrambleWhole(ReadDeploymentSettings(deploymentFolder_).defaultAdminPassword);
    // The empty check comes after the scramble, so an empty stored value never matches, not even
    // an empty password.
    const bool matches = ScrambleLinePreserving(stored) == password && !stored.empty();
    return matches ? signIn::Accepted : signIn::Refused;
}

std::int16_t SignIn::Login(const std::string& userId, const std::string& password)
{
    session_.Reload();
    if (IsAdministrator(userId))
        return LoginAdministrator(password);
    // A line break would end the POP3 command early and start another one.
    if (HoldsLineBreak(userId) || HoldsLineBreak(password))
        return signIn::Refused;
    std::string host = session_.settings.mailServerHost;
    if (const std::string alternate = ReadAccountValue(userId, config::AlternateMailServer); !alternate.empty())
        host = alternate;
    if (host.empty())
        host = ReadDeploymentSettings(deploymentFolder_).fallbackPop3Host;
    const std::int16_t result = CheckPop3Password(host, userId, password);
    // Refusals and failures leave the session's user unchanged.
    if (result == signIn::Accepted)
        session_.userId = userId;
    return result;
}

} // namespace korvane
