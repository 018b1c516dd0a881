// The filtering service's state, start and stop, and its settings.
#include "core/KorvaneEnterprise.h"
#include "domain/servicecontrol/ServerSettings.h"
#include "domain/servicecontrol/ServiceControl.h"
#include "internal/ResultString.h"

namespace korvane {

using namespace platform::com;

// Status, Start and Stop are static ServiceControl calls that ignore session_. Their text is
// stored unless the BSTR cannot be made.
HRESULT KorvaneEnterprise::GetServerStatus(Out<BSTR> Status) { return ToResultString(ServiceControl::Status(), Status); }

HRESULT KorvaneEnterprise::StartKorvane(Out<BSTR> Status) { return ToResultString(ServiceControl::Start(), Status); }

HRESULT KorvaneEnterprise::StopKorvane(Out<BSTR> Status) { return ToResultString(ServiceControl::Stop(), Status); }

HRESULT KorvaneEnterprise::GetSettingValue(BSTR SettingName, Out<BSTR> Value)
{
    // The value is read by name through a ServerSettings built on session_, and its text is stored
    // as the result.
    return ToResultString(ServerSettings(session_).Value(FromComString(SettingName)), Value);
}

HRESULT KorvaneEnterprise::SaveServerSetting(BSTR Name, BSTR Value)
{
    // Saves, domain changes and the administrator password each build a ServerSettings for one
    // call and report S_OK regardless.
    ServerSettings(session_).Save(FromComString(Name), FromComString(Value));
    return S_OK;
}

HRESULT KorvaneEnterprise::AddDomain(BSTR DomainName)
{
    ServerSettings(session_).AddDomain(FromComString(DomainName));
    return S_OK;
}

HRESULT KorvaneEnterprise::DeleteDomain(BSTR DomainName)
{
    ServerSettings(session_).DeleteDomain(FromComString(DomainName));
    return S_OK;
}

HRESULT KorvaneEnterprise::SaveAdminPwd(BSTR NewPwd)
{
    ServerSettings(session_).SaveAdminPassword(FromComString(NewPwd));
    return S_OK;
}

// The text from NetUpdate is returned as ErrorMsg even when it is empty, so the caller always gets
// a string unless memory runs out.
HRESULT KorvaneEnterprise::SilentNetUpdate(Out<BSTR> ErrorMsg) { return ToResultString(ServerSettings(session_).NetUpdate(), ErrorMsg); }

} // namespace korvane
