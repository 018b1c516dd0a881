#include "core/TypeLibraryData.h"

#include "core/Guids.h"
#include "core/IKorvaneEnterprise.h"

namespace korvane {

namespace {

using platform::com::Bind;
using platform::com::MethodDescription;
using platform::com::ParamDescription;
using platform::com::ParamDirection;
namespace vt = platform::com::vt;

ParamDescription In(const char* name, platform::com::VarType type) { return {name, type, ParamDirection::In}; }
ParamDescription Result(const char* name, platform::com::VarType type) { return {name, type, ParamDirection::OutRetval}; }

std::vector<MethodDescription> Methods()
{
    return {
        {"GetHeaders", 2, {Result("Headers", vt::Bstr)}},
        {"GetMsg", 3, {In("MsgId", vt::Bstr), Result("EmailMsg", vt::Bstr)}},
        {"DeleteMsg", 4, {In("MsgId", vt::Bstr)}},
        {"SalvageMsg", 5, {In("MsgId", vt::Bstr)}},
        {"GetFriendsList", 6, {Result("FriendsList", vt::Bstr)}},
        {"AddFriend", 7, {In("Friend", vt::Bstr)}},
        {"DeleteFriend", 8, {In("Friend", vt::Bstr)}},
        {"Logoff", 9, {}},
        {"GetHeaderCount", 10, {Result("HeaderCount", vt::I4)}},
        {"GetHeadersByNum", 11, {In("Start", vt::I4), In("End", vt::I4), Result("Headers", vt::Bstr)}},
        {"Refresh", 12, {}},
        {"GetHeaderByMsgId", 13, {In("MsgId", vt::Bstr), Result("HeaderStr", vt::Bstr)}},
        {"LogMsg", 14, {In("Msg", vt::Bstr)}},
        {"AddAcceptablePhrase", 15, {In("Phrase", vt::Bstr)}},
        {"DeleteAcceptablePhrase", 16, {In("Phrase", vt::Bstr)}},
        {"GetAcceptablePhrases", 17, {Result("Phrases", vt::Bstr)}},
        {"GetFromFilters", 18, {Result("FromFilters", vt::Bstr)}},
        {"AddFromFilter", 19, {In("NewFilter", vt::Bstr)}},
        {"DeleteFromFilter", 20, {In("Filter", vt::Bstr)}},
        {"AddBodyFilter", 21, {In("NewFilter", vt::Bstr)}},
        {"DeleteBodyFilter", 22, {In("Filter", vt::Bstr)}},
        {"GetBodyFilters", 23, {Result("Filters", vt::Bstr)}},
        {"SetCurrentUser", 24, {In("UserId", vt::Bstr)}},
        {"GetAccounts", 25, {Result("Accounts", vt::Bstr)}},
        {"GetEmailAddresses", 26, {In("Account", vt::Bstr), Result("EmailAddresses", vt::Bstr)}},
        {"AddAccount", 27, {In("Account", vt::Bstr)}},
        {"DeleteAccount", 28, {In("Account", vt::Bstr)}},
        {"AddEmailAddress", 29, {In("Account", vt::Bstr), In("EmailAddress", vt::Bstr)}},
        {"DeleteEmailAddress", 30, {In("Account", vt::Bstr), In("EmailAddress", vt::Bstr)}},
        {"ImportMailboxes", 31, {In("Mailboxes", vt::Bstr), Result("ErrorStr", vt::Bstr)}},
        {"Login", 32, {In("UserIdParm", vt::Bstr), In("PwdParm", vt::Bstr), Result("LoggedIn", vt::I2)}},
        {"SaveAdminPwd", 33, {In("NewPwd", vt::Bstr)}},
        {"QueryServerForMailboxes", 36, {In("ServerName", vt::Bstr), In("UserId", vt::Bstr), In("Pwd", vt::Bstr), Result("ErrorStr", vt::Bstr)}},
        {"GetSettingValue", 37, {In("SettingName", vt::Bstr), Result("Value", vt::Bstr)}},
        {"ImportAddressBook", 38, {In("FileContents", vt::Bstr)}},
        {"SilentNetUpdate", 39, {Result("ErrorMsg", vt::Bstr)}},
        {"GetServerStatus", 40, {Result("Status", vt::Bstr)}},
        {"StartKorvane", 41, {Result("Status", vt::Bstr)}},
        {"StopKorvane", 42, {Result("Status", vt::Bstr)}},
        {"SaveServerSetting", 43, {In("Name", vt::Bstr), In("Value", vt::Bstr)}},
        {"AddDomain", 44, {In("DomainName", vt::Bstr)}},
        {"DeleteDomain", 45, {In("DomainName", vt::Bstr)}},
        {"SaveAccountData", 46, {In("UserId", vt::Bstr), In("AlternateMailServer", vt::Bstr), In("AlternateUserPwd", vt::Bstr), In("SkipScanning", vt::I2)}},
        {"GetAltServer", 47, {In("UserId", vt::Bstr), Result("AlternateMailServer", vt::Bstr)}},
        {"GetAltPwd", 48, {In("UserId", vt::Bstr), Result("AlternateMailPwd", vt::Bstr)}},
        {"GetSkipAccount", 49, {In("UserId", vt::Bstr), Result("SkipAccount", vt::I2)}},
    };
}

} // namespace

const platform::com::TypeLibraryDescription& KorvaneTypeLibrary()
{
    static const platform::com::TypeLibraryDescription library = {
        "KorvaneEnterprise",
        LIBID_KorvaneEnterprise,
        1,
        0,
        0x409,
        {"KorvaneEnterprise", CLSID_KorvaneEnterprise, "KorvaneEnterprise Class"},
        {"IKorvaneEnterprise", IID_IKorvaneEnterprise, "IKorvaneEnterprise Interface", Methods()},
    };
    return library;
}

const platform::com::Dispatcher& KorvaneDispatcher()
{
    static const platform::com::Dispatcher dispatcher(KorvaneTypeLibrary().interface, {
        Bind<&IKorvaneEnterprise::GetHeaders>(2),
        Bind<&IKorvaneEnterprise::GetMsg>(3),
        Bind<&IKorvaneEnterprise::DeleteMsg>(4),
        Bind<&IKorvaneEnterprise::SalvageMsg>(5),
        Bind<&IKorvaneEnterprise::GetFriendsList>(6),
        Bind<&IKorvaneEnterprise::AddFriend>(7),
        Bind<&IKorvaneEnterprise::DeleteFriend>(8),
        Bind<&IKorvaneEnterprise::Logoff>(9),
        Bind<&IKorvaneEnterprise::GetHeaderCount>(10),
        Bind<&IKorvaneEnterprise::GetHeadersByNum>(11),
        Bind<&IKorvaneEnterprise::Refresh>(12),
        Bind<&IKorvaneEnterprise::GetHeaderByMsgId>(13),
        Bind<&IKorvaneEnterprise::LogMsg>(14),
        Bind<&IKorvaneEnterprise::AddAcceptablePhrase>(15),
        Bind<&IKorvaneEnterprise::DeleteAcceptablePhrase>(16),
        Bind<&IKorvaneEnterprise::GetAcceptablePhrases>(17),
        Bind<&IKorvaneEnterprise::GetFromFilters>(18),
        Bind<&IKorvaneEnterprise::AddFromFilter>(19),
        Bind<&IKorvaneEnterprise::DeleteFromFilter>(20),
        Bind<&IKorvaneEnterprise::AddBodyFilter>(21),
        Bind<&IKorvaneEnterprise::DeleteBodyFilter>(22),
        Bind<&IKorvaneEnterprise::GetBodyFilters>(23),
        Bind<&IKorvaneEnterprise::SetCurrentUser>(24),
        Bind<&IKorvaneEnterprise::GetAccounts>(25),
        Bind<&IKorvaneEnterprise::GetEmailAddresses>(26),
        Bind<&IKorvaneEnterprise::AddAccount>(27),
        Bind<&IKorvaneEnterprise::DeleteAccount>(28),
        Bind<&IKorvaneEnterprise::AddEmailAddress>(29),
        Bind<&IKorvaneEnterprise::DeleteEmailAddress>(30),
        Bind<&IKorvaneEnterprise::ImportMailboxes>(31),
        Bind<&IKorvaneEnterprise::Login>(32),
        Bind<&IKorvaneEnterprise::SaveAdminPwd>(33),
        Bind<&IKorvaneEnterprise::QueryServerForMailboxes>(36),
        Bind<&IKorvaneEnterprise::GetSettingValue>(37),
        Bind<&IKorvaneEnterprise::ImportAddressBook>(38),
        Bind<&IKorvaneEnterprise::SilentNetUpdate>(39),
        Bind<&IKorvaneEnterprise::GetServerStatus>(40),
        Bind<&IKorvaneEnterprise::StartKorvane>(41),
        Bind<&IKorvaneEnterprise::StopKorvane>(42),
        Bind<&IKorvaneEnterprise::SaveServerSetting>(43),
        Bind<&IKorvaneEnterprise::AddDomain>(44),
        Bind<&IKorvaneEnterprise::DeleteDomain>(45),
        Bind<&IKorvaneEnterprise::SaveAccountData>(46),
        Bind<&IKorvaneEnterprise::GetAltServer>(47),
        Bind<&IKorvaneEnterprise::GetAltPwd>(48),
        Bind<&IKorvaneEnterprise::GetSkipAccount>(49),
    });
    return dispatcher;
}

} // namespace korvane
