// Salvaging a quarantined message.
#include "core/KorvaneEnterprise.h"
#include "domain/salvage/Salvage.h"
#include "internal/ResultString.h"

namespace korvane {

using namespace platform::com;

// Salvage works on both the session and this object's quarantine_, and the method reports S_OK
// whatever it did.
HRESULT KorvaneEnterprise::SalvageMsg(BSTR MsgId)
{
    Salvage(session_, quarantine_).Message(FromComString(MsgId));
    return S_OK;
}

} // namespace korvane
