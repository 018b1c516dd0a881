// Signing in and out, and naming the current user.
#include "core/KorvaneEnterprise.h"
#include "domain/signin/SignIn.h"
#include "internal/ModuleFile.h"
#include "internal/ResultString.h"

namespace korvane {

using namespace platform::com;

HRESULT KorvaneEnterprise::Login(BSTR UserIdParm, BSTR PwdParm, Out<std::int16_t> LoggedIn)
{
    // korvane.ini lies beside the library.
    SignIn signIn(session_, ModuleFile().parent_path());
    LoggedIn.Set(signIn.Login(FromComString(UserIdParm), FromComString(PwdParm)));
    return S_OK;
}

HRESULT KorvaneEnterprise::SetCurrentUser(BSTR UserId)
{
    session_.userId = FromComString(UserId);
    return S_OK;
}

HRESULT KorvaneEnterprise::Logoff()
{
    session_.userId.clear();
    return S_OK;
}

} // namespace korvane
