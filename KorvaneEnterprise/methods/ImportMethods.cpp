// Imports of uploaded directory exports and address books.
#include "core/KorvaneEnterprise.h"
#include "domain/imports/Imports.h"
#include "internal/ResultString.h"

namespace korvane {

using namespace platform::com;

HRESULT KorvaneEnterprise::ImportMailboxes(BSTR Mailboxes, Out<BSTR>)
{
    Imports(session_).Mailboxes(FromComString(Mailboxes));
    return S_OK; // ErrorStr is never set
}

HRESULT KorvaneEnterprise::ImportAddressBook(BSTR FileContents)
{
    Imports(session_).AddressBook(FromComString(FileContents));
    return S_OK;
}

} // namespace korvane
