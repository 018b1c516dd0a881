// Accounts and addresses from a directory server.
#include "core/KorvaneEnterprise.h"
#include "domain/directory/DirectoryQuery.h"
#include "internal/ResultString.h"

namespace korvane {

using namespace platform::com;

HRESULT KorvaneEnterprise::QueryServerForMailboxes(BSTR ServerName, BSTR UserId, BSTR Pwd, Out<BSTR> ErrorStr)
{
    const std::string error =
        DirectoryQuery(session_).FileMailboxes(FromComString(ServerName), FromComString(UserId), FromComString(Pwd));
    // Only a refused sign-in gives the caller a text.
    if (error.empty())
        return S_OK;
    return ToResultString(error, ErrorStr);
}

} // namespace korvane
