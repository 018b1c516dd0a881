#pragma once
// The dual interface of the web object, in interface order, each with its DISPID. A method
// appears here once its behaviour is built.
#include "com/Interfaces.h"
#include "com/OutParam.h"

#include <cstdint>

namespace korvane {

using platform::com::BSTR;
using platform::com::HRESULT;
using platform::com::Out;

class IKorvaneEnterprise : public platform::com::IDispatch {
public:
    virtual HRESULT GetHeaders(Out<BSTR> Headers) = 0; // 2
    virtual HRESULT GetMsg(BSTR MsgId, Out<BSTR> EmailMsg) = 0; // 3
    virtual HRESULT DeleteMsg(BSTR MsgId) = 0; // 4
    virtual HRESULT SalvageMsg(BSTR MsgId) = 0; // 5
    virtual HRESULT GetFriendsList(Out<BSTR> FriendsList) = 0; // 6
    virtual HRESULT AddFriend(BSTR Friend) = 0; // 7
    virtual HRESULT DeleteFriend(BSTR Friend) = 0; // 8
    virtual HRESULT Logoff() = 0; // 9
    virtual HRESULT GetHeaderCount(Out<std::int32_t> HeaderCount) = 0; // 10
    virtual HRESULT GetHeadersByNum(std::int32_t Start, std::int32_t End, Out<BSTR> Headers) = 0; // 11
    virtual HRESULT Refresh() = 0; // 12
    virtual HRESULT GetHeaderByMsgId(BSTR MsgId, Out<BSTR> HeaderStr) = 0; // 13
    virtual HRESULT LogMsg(BSTR Msg) = 0; // 14
    virtual HRESULT AddAcceptablePhrase(BSTR Phrase) = 0; // 15
    virtual HRESULT DeleteAcceptablePhrase(BSTR Phrase) = 0; // 16
    virtual HRESULT GetAcceptablePhrases(Out<BSTR> Phrases) = 0; // 17
    virtual HRESULT GetFromFilters(Out<BSTR> FromFilters) = 0; // 18
    virtual HRESULT AddFromFilter(BSTR NewFilter) = 0; // 19
    virtual HRESULT DeleteFromFilter(BSTR Filter) = 0; // 20
    virtual HRESULT AddBodyFilter(BSTR NewFilter) = 0; // 21
    virtual HRESULT DeleteBodyFilter(BSTR Filter) = 0; // 22
    virtual HRESULT GetBodyFilters(Out<BSTR> Filters) = 0; // 23
    virtual HRESULT SetCurrentUser(BSTR UserId) = 0; // 24
    virtual HRESULT GetAccounts(Out<BSTR> Accounts) = 0; // 25
    virtual HRESULT GetEmailAddresses(BSTR Account, Out<BSTR> EmailAddresses) = 0; // 26
    virtual HRESULT AddAccount(BSTR Account) = 0; // 27
    virtual HRESULT DeleteAccount(BSTR Account) = 0; // 28
    virtual HRESULT AddEmailAddress(BSTR Account, BSTR EmailAddress) = 0; // 29
    virtual HRESULT DeleteEmailAddress(BSTR Account, BSTR EmailAddress) = 0; // 30
    virtual HRESULT ImportMailboxes(BSTR Mailboxes, Out<BSTR> ErrorStr) = 0; // 31
    virtual HRESULT Login(BSTR UserIdParm, BSTR PwdParm, Out<std::int16_t> LoggedIn) = 0; // 32
    virtual HRESULT SaveAdminPwd(BSTR NewPwd) = 0; // 33
    virtual HRESULT QueryServerForMailboxes(BSTR ServerName, BSTR UserId, BSTR Pwd, Out<BSTR> ErrorStr) = 0; // 36
    virtual HRESULT GetSettingValue(BSTR SettingName, Out<BSTR> Value) = 0; // 37
    virtual HRESULT ImportAddressBook(BSTR FileContents) = 0; // 38
    virtual HRESULT SilentNetUpdate(Out<BSTR> ErrorMsg) = 0; // 39
    virtual HRESULT GetServerStatus(Out<BSTR> Status) = 0; // 40
    virtual HRESULT StartKorvane(Out<BSTR> Status) = 0; // 41
    virtual HRESULT StopKorvane(Out<BSTR> Status) = 0; // 42
    virtual HRESULT SaveServerSetting(BSTR Name, BSTR Value) = 0; // 43
    virtual HRESULT AddDomain(BSTR DomainName) = 0; // 44
    virtual HRESULT DeleteDomain(BSTR DomainName) = 0; // 45
    virtual HRESULT SaveAccountData(BSTR UserId, BSTR AlternateMailServer, BSTR AlternateUserPwd, std::int16_t SkipScanning) = 0; // 46
    virtual HRESULT GetAltServer(BSTR UserId, Out<BSTR> AlternateMailServer) = 0; // 47
    virtual HRESULT GetAltPwd(BSTR UserId, Out<BSTR> AlternateMailPwd) = 0; // 48
    virtual HRESULT GetSkipAccount(BSTR UserId, Out<std::int16_t> SkipAccount) = 0; // 49

protected:
    ~IKorvaneEnterprise() = default;
};

} // namespace korvane
