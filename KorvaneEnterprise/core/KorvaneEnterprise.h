#pragma once
// The web object: one instance per web page that creates it. Its methods are spread over one
// source file per subsystem; this file holds the frame that all of them share.
#include "core/IKorvaneEnterprise.h"
#include "core/ObjectSettings.h"
#include "domain/protocol/CommandFrame.h"

#include <cstdint>
#include <string>
#include <vector>

namespace korvane {

class CUniqueStringList;

class KorvaneEnterprise final : public IKorvaneEnterprise {
public:
    KorvaneEnterprise();
    KorvaneEnterprise(const KorvaneEnterprise&) = delete;
    KorvaneEnterprise& operator=(const KorvaneEnterprise&) = delete;

    // IUnknown
    HRESULT QueryInterface(const platform::com::Guid& iid, void** object) override;
    std::uint32_t AddRef() override;
    std::uint32_t Release() override;

    // IDispatch, served from the type library
    HRESULT GetTypeInfoCount(std::uint32_t* count) override;
    HRESULT GetTypeInfo(std::uint32_t index, std::uint32_t locale, const platform::com::InterfaceDescription** info) override;
    HRESULT GetIDsOfNames(const platform::com::Guid& iid, const char16_t* const* names, std::uint32_t count,
                          std::uint32_t locale, platform::com::DispId* ids) override;
    HRESULT Invoke(platform::com::DispId member, const platform::com::Guid& iid, std::uint32_t locale,
                   std::uint16_t flags, platform::com::DispParams* parameters, platform::com::Variant* result,
                   std::uint32_t* argumentError) override;

    // The current user (frame)
    HRESULT Logoff() override;
    HRESULT LogMsg(BSTR Msg) override;
    HRESULT SetCurrentUser(BSTR UserId) override;

    // Sign-in and salvage
    HRESULT Login(BSTR UserIdParm, BSTR PwdParm, Out<std::int16_t> LoggedIn) override;
    HRESULT SalvageMsg(BSTR MsgId) override;

    // The quarantine
    HRESULT GetHeaderCount(Out<std::int32_t> HeaderCount) override;
    HRESULT Refresh() override;
    HRESULT GetHeaders(Out<BSTR> Headers) override;
    HRESULT GetHeadersByNum(std::int32_t Start, std::int32_t End, Out<BSTR> Headers) override;
    HRESULT GetHeaderByMsgId(BSTR MsgId, Out<BSTR> HeaderStr) override;
    HRESULT GetMsg(BSTR MsgId, Out<BSTR> EmailMsg) override;

    // Lists, filters and accounts: the reading side
    HRESULT GetFriendsList(Out<BSTR> FriendsList) override;
    HRESULT GetAcceptablePhrases(Out<BSTR> Phrases) override;
    HRESULT GetFromFilters(Out<BSTR> FromFilters) override;
    HRESULT GetBodyFilters(Out<BSTR> Filters) override;
    HRESULT GetAccounts(Out<BSTR> Accounts) override;
    HRESULT GetEmailAddresses(BSTR Account, Out<BSTR> EmailAddresses) override;
    HRESULT GetAltServer(BSTR UserId, Out<BSTR> AlternateMailServer) override;
    HRESULT GetAltPwd(BSTR UserId, Out<BSTR> AlternateMailPwd) override;
    HRESULT GetSkipAccount(BSTR UserId, Out<std::int16_t> SkipAccount) override;

    // Imports and the directory query
    HRESULT QueryServerForMailboxes(BSTR ServerName, BSTR UserId, BSTR Pwd, Out<BSTR> ErrorStr) override;
    HRESULT ImportMailboxes(BSTR Mailboxes, Out<BSTR> ErrorStr) override;
    HRESULT ImportAddressBook(BSTR FileContents) override;

    // The filtering service and the server settings
    HRESULT GetSettingValue(BSTR SettingName, Out<BSTR> Value) override;
    HRESULT GetServerStatus(Out<BSTR> Status) override;
    HRESULT StartKorvane(Out<BSTR> Status) override;
    HRESULT StopKorvane(Out<BSTR> Status) override;

    // Changes, each told to the filtering service
    HRESULT DeleteMsg(BSTR MsgId) override;
    HRESULT AddFriend(BSTR Friend) override;
    HRESULT DeleteFriend(BSTR Friend) override;
    HRESULT AddAcceptablePhrase(BSTR Phrase) override;
    HRESULT DeleteAcceptablePhrase(BSTR Phrase) override;
    HRESULT AddFromFilter(BSTR NewFilter) override;
    HRESULT DeleteFromFilter(BSTR Filter) override;
    HRESULT AddBodyFilter(BSTR NewFilter) override;
    HRESULT DeleteBodyFilter(BSTR Filter) override;
    HRESULT AddAccount(BSTR Account) override;
    HRESULT DeleteAccount(BSTR Account) override;
    HRESULT AddEmailAddress(BSTR Account, BSTR EmailAddress) override;
    HRESULT DeleteEmailAddress(BSTR Account, BSTR EmailAddress) override;
    HRESULT SaveAdminPwd(BSTR NewPwd) override;
    HRESULT SilentNetUpdate(Out<BSTR> ErrorMsg) override;
    HRESULT SaveServerSetting(BSTR Name, BSTR Value) override;
    HRESULT AddDomain(BSTR DomainName) override;
    HRESULT DeleteDomain(BSTR DomainName) override;
    HRESULT SaveAccountData(BSTR UserId, BSTR AlternateMailServer, BSTR AlternateUserPwd,
                            std::int16_t SkipScanning) override;

    const std::string& CurrentUserId() const { return currentUserId_; }
    const ObjectSettings& Settings() const { return settings_; }
    const std::vector<std::string>& MessageIndex() const { return messageIndex_; }

private:
    ~KorvaneEnterprise();

    void ReloadSettings() { korvane::ReloadSettings(settings_); }
    void RebuildMessageIndex();
    void RebuildMessageIndexIfEmpty();
    std::string AccountFolder() const;
    void SendCommand(const CommandFrame& frame);
    void FileDirectoryEntry(void* connection, void* entry);
    void LoadFilters(CUniqueStringList& fromFilters, CUniqueStringList& bodyFilters);
    enum class FilterKind { From, Body };
    HRESULT ReturnFilters(FilterKind kind, Out<BSTR> result);
    HRESULT SendForSignedInUser(Command command, const std::string& payload);

    std::uint32_t referenceCount_ = 0; // used by one thread at a time: no lock
    std::string currentUserId_;        // "admin" is the administrator; empty is nobody
    std::vector<std::string> messageIndex_; // full paths of the current user's message files
    ObjectSettings settings_;
};

} // namespace korvane
