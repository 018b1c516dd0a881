// Friends, acceptable phrases and the From and body filters.
#include "core/KorvaneEnterprise.h"
#include "domain/lists/ListChanges.h"
#include "domain/lists/ListReader.h"
#include "internal/ResultString.h"

namespace korvane {

using namespace platform::com;

// Each getter reads through a ListReader on session_. A list that yields no value leaves the
// out-parameter unset, while the call still returns S_OK.
HRESULT KorvaneEnterprise::GetFriendsList(Out<BSTR> FriendsList) { return ToResultStringIfAny(ListReader(session_).Friends(), FriendsList); }
HRESULT KorvaneEnterprise::GetAcceptablePhrases(Out<BSTR> Phrases) { return ToResultStringIfAny(ListReader(session_).Phrases(), Phrases); }
HRESULT KorvaneEnterprise::GetFromFilters(Out<BSTR> FromFilters) { return ToResultStringIfAny(ListReader(session_).FromFilters(), FromFilters); }
HRESULT KorvaneEnterprise::GetBodyFilters(Out<BSTR> Filters) { return ToResultStringIfAny(ListReader(session_).BodyFilters(), Filters); }

// Every change below builds a ListChanges on session_ for one call and returns S_OK whatever it
// did, so the COM result carries no outcome of the change.
HRESULT KorvaneEnterprise::AddFriend(BSTR Friend)
{
    ListChanges(session_).AddFriend(FromComString(Friend));
    return S_OK;
}

HRESULT KorvaneEnterprise::DeleteFriend(BSTR Friend)
{
    ListChanges(session_).DeleteFriend(FromComString(Friend));
    return S_OK;
}

// Phrases follow the same pattern: one ListChanges call per method and no check of the text.
HRESULT KorvaneEnterprise::AddAcceptablePhrase(BSTR Phrase)
{
    ListChanges(session_).AddPhrase(FromComString(Phrase));
    return S_OK;
}

HRESULT KorvaneEnterprise::DeleteAcceptablePhrase(BSTR Phrase)
{
    ListChanges(session_).DeletePhrase(FromComString(Phrase));
    return S_OK;
}

HRESULT KorvaneEnterprise::AddFromFilter(BSTR NewFilter)
{
    ListChanges(session_).AddFromFilter(FromComString(NewFilter));
    return S_OK;
}

HRESULT KorvaneEnterprise::DeleteFromFilter(BSTR Filter)
{
    ListChanges(session_).DeleteFromFilter(FromComString(Filter));
    return S_OK;
}

// Filters arrive as one text each; FromComString turns a null BSTR into an empty filter rather
// than rejecting it.
HRESULT KorvaneEnterprise::AddBodyFilter(BSTR NewFilter)
{
    ListChanges(session_).AddBodyFilter(FromComString(NewFilter));
    return S_OK;
}

HRESULT KorvaneEnterprise::DeleteBodyFilter(BSTR Filter)
{
    ListChanges(session_).DeleteBodyFilter(FromComString(Filter));
    return S_OK;
}

} // namespace korvane
