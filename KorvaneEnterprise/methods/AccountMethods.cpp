// Accounts, their addresses and per-account values.
#include "core/KorvaneEnterprise.h"
#include "domain/accounts/Accounts.h"
#include "internal/ResultString.h"

namespace korvane {

using namespace platform::com;

// Names comes from an Accounts built on this object's session. When it gives no value, Accounts is
// left unset and S_OK is still returned.
HRESULT KorvaneEnterprise::GetAccounts(Out<BSTR> Accounts) { return ToResultStringIfAny(korvane::Accounts(session_).Names(), Accounts); }

HRESULT KorvaneEnterprise::GetEmailAddresses(BSTR Account, Out<BSTR> EmailAddresses)
{
    return ToResultStringIfAny(Accounts(session_).Addresses(FromComString(Account)), EmailAddresses);
}

HRESULT KorvaneEnterprise::GetAltServer(BSTR UserId, Out<BSTR> AlternateMailServer)
{
    // AlternateServer, like the other static Accounts calls in this file, takes only the user id
    // and never sees session_. Its text is stored unless the BSTR cannot be made.
    return ToResultString(Accounts::AlternateServer(FromComString(UserId)), AlternateMailServer);
}

HRESULT KorvaneEnterprise::GetAltPwd(BSTR UserId, Out<BSTR> AlternateMailPwd)
{
    return ToResultString(Accounts::AlternatePassword(FromComString(UserId)), AlternateMailPwd);
}

HRESULT KorvaneEnterprise::GetSkipAccount(BSTR UserId, Out<std::int16_t> SkipAccount)
{
    // The flag is passed on as Accounts gives it, and the call reports S_OK.
    SkipAccount.Set(Accounts::SkipScanning(FromComString(UserId)));
    return S_OK;
}

HRESULT KorvaneEnterprise::AddAccount(BSTR Account)
{
    // Each change builds a fresh Accounts on session_ for one call and returns S_OK whatever the
    // change did, so the COM result carries no outcome.
    Accounts(session_).Add(FromComString(Account));
    return S_OK;
}

HRESULT KorvaneEnterprise::DeleteAccount(BSTR Account)
{
    Accounts(session_).Delete(FromComString(Account));
    return S_OK;
}

HRESULT KorvaneEnterprise::AddEmailAddress(BSTR Account, BSTR EmailAddress)
{
    Accounts(session_).AddAddress(FromComString(Account), FromComString(EmailAddress));
    return S_OK;
}

HRESULT KorvaneEnterprise::DeleteEmailAddress(BSTR Account, BSTR EmailAddress)
{
    Accounts(session_).DeleteAddress(FromComString(Account), FromComString(EmailAddress));
    return S_OK;
}

HRESULT KorvaneEnterprise::SaveAccountData(BSTR UserId, BSTR AlternateMailServer, BSTR AlternateUserPwd,
                                           std::int16_t SkipScanning)
{
    // All three strings go through FromComString, so a null BSTR for any of them arrives as empty
    // text rather than as an error.
    Accounts(session_).SaveAccountData(FromComString(UserId), FromComString(AlternateMailServer),
                                       FromComString(AlternateUserPwd), SkipScanning);
    return S_OK;
}

HRESULT KorvaneEnterprise::SaveDigestChoice(BSTR UserId, std::int16_t Digest)
{
    Accounts(session_).SaveDigestChoice(FromComString(UserId), Digest);
    return S_OK;
}

HRESULT KorvaneEnterprise::SaveSpamScore(BSTR UserId, BSTR SpamScore)
{
    Accounts(session_).SaveSpamScore(FromComString(UserId), FromComString(SpamScore));
    return S_OK;
}

HRESULT KorvaneEnterprise::GetSpamScore(BSTR UserId, Out<BSTR> SpamScore)
{
    return ToResultString(Accounts::SpamScore(FromComString(UserId)), SpamScore);
}

HRESULT KorvaneEnterprise::GetDigestChoice(BSTR UserId, Out<std::int16_t> Digest)
{
    // The choice is read by user id alone, without the session, and is set unconditionally.
    Digest.Set(Accounts::DigestChoice(FromComString(UserId)));
    return S_OK;
}

} // namespace korvane
