#pragma once
// The web object's methods, one row each: the name that scripts call, its DISPID, the member
// function that implements it, and its parameters as the member declares them. The interface, the
// class, the type library and the dispatcher are all made from these rows, so a method exists
// everywhere or nowhere. Rows stand in interface order.
//
// X(name, dispid, member, (parameters))
#define KORVANE_ENTERPRISE_METHODS(X) \
    X(GetHeaders, 2, GetHeaders, (Out<BSTR> Headers)) \
    X(GetMsg, 3, GetMsg, (BSTR MsgId, Out<BSTR> EmailMsg)) \
    X(DeleteMsg, 4, DeleteMsg, (BSTR MsgId)) \
    X(SalvageMsg, 5, SalvageMsg, (BSTR MsgId)) \
    X(GetFriendsList, 6, GetFriendsList, (Out<BSTR> FriendsList)) \
    X(AddFriend, 7, AddFriend, (BSTR Friend)) \
    X(DeleteFriend, 8, DeleteFriend, (BSTR Friend)) \
    X(Logoff, 9, Logoff, ()) \
    X(GetHeaderCount, 10, GetHeaderCount, (Out<std::int32_t> HeaderCount)) \
    X(GetHeadersByNum, 11, GetHeadersByNum, (std::int32_t Start, std::int32_t End, Out<BSTR> Headers)) \
    X(Refresh, 12, Refresh, ()) \
    X(GetHeaderByMsgId, 13, GetHeaderByMsgId, (BSTR MsgId, Out<BSTR> HeaderStr)) \
    X(LogMsg, 14, LogMsg, (BSTR Msg)) \
    X(AddAcceptablePhrase, 15, AddAcceptablePhrase, (BSTR Phrase)) \
    X(DeleteAcceptablePhrase, 16, DeleteAcceptablePhrase, (BSTR Phrase)) \
    X(GetAcceptablePhrases, 17, GetAcceptablePhrases, (Out<BSTR> Phrases)) \
    X(GetFromFilters, 18, GetFromFilters, (Out<BSTR> FromFilters)) \
    X(AddFromFilter, 19, AddFromFilter, (BSTR NewFilter)) \
    X(DeleteFromFilter, 20, DeleteFromFilter, (BSTR Filter)) \
    X(AddBodyFilter, 21, AddBodyFilter, (BSTR NewFilter)) \
    X(DeleteBodyFilter, 22, DeleteBodyFilter, (BSTR Filter)) \
    X(GetBodyFilters, 23, GetBodyFilters, (Out<BSTR> Filters)) \
    X(SetCurrentUser, 24, SetCurrentUser, (BSTR UserId)) \
    X(GetAccounts, 25, GetAccounts, (Out<BSTR> Accounts)) \
    X(GetEmailAddresses, 26, GetEmailAddresses, (BSTR Account, Out<BSTR> EmailAddresses)) \
    X(AddAccount, 27, AddAccount, (BSTR Account)) \
    X(DeleteAccount, 28, DeleteAccount, (BSTR Account)) \
    X(AddEmailAddress, 29, AddEmailAddress, (BSTR Account, BSTR EmailAddress)) \
    X(DeleteEmailAddress, 30, DeleteEmailAddress, (BSTR Account, BSTR EmailAddress)) \
    X(ImportMailboxes, 31, ImportMailboxes, (BSTR Mailboxes, Out<BSTR> ErrorStr)) \
    X(Login, 32, Login, (BSTR UserIdParm, BSTR PwdParm, Out<std::int16_t> LoggedIn)) \
    X(SaveAdminPwd, 33, SaveAdminPwd, (BSTR NewPwd)) \
    X(QueryServerForMailboxes, 36, QueryServerForMailboxes, (BSTR ServerName, BSTR UserId, BSTR Pwd, Out<BSTR> ErrorStr)) \
    X(GetSettingValue, 37, GetSettingValue, (BSTR SettingName, Out<BSTR> Value)) \
    X(ImportAddressBook, 38, ImportAddressBook, (BSTR FileContents)) \
    X(SilentNetUpdate, 39, SilentNetUpdate, (Out<BSTR> ErrorMsg)) \
    X(GetServerStatus, 40, GetServerStatus, (Out<BSTR> Status)) \
    X(StartKorvane, 41, StartKorvane, (Out<BSTR> Status)) \
    X(StopKorvane, 42, StopKorvane, (Out<BSTR> Status)) \
    X(SaveServerSetting, 43, SaveServerSetting, (BSTR Name, BSTR Value)) \
    X(AddDomain, 44, AddDomain, (BSTR DomainName)) \
    X(DeleteDomain, 45, DeleteDomain, (BSTR DomainName)) \
    X(SaveAccountData, 46, SaveAccountData, (BSTR UserId, BSTR AlternateMailServer, BSTR AlternateUserPwd, std::int16_t SkipScanning)) \
    X(GetAltServer, 47, GetAltServer, (BSTR UserId, Out<BSTR> AlternateMailServer)) \
    X(GetAltPwd, 48, GetAltPwd, (BSTR UserId, Out<BSTR> AlternateMailPwd)) \
    X(GetSkipAccount, 49, GetSkipAccount, (BSTR UserId, Out<std::int16_t> SkipAccount)) \
    X(SaveDigestChoice, 50, SaveDigestChoice, (BSTR UserId, std::int16_t Digest)) \
    X(GetDigestChoice, 51, GetDigestChoice, (BSTR UserId, Out<std::int16_t> Digest)) \
    X(SaveSpamScore, 52, SaveSpamScore, (BSTR UserId, BSTR SpamScore)) \
    X(GetSpamScore, 53, GetSpamScore, (BSTR UserId, Out<BSTR> SpamScore))
