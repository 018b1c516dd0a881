// The changing methods of the web object: each tells the filtering service in one command frame
// and changes nothing itself.
#include "ascii/Ascii.h"
#include "core/DebugLog.h"
#include "core/KorvaneEnterprise.h"
#include "core/ResultString.h"
#include "domain/quarantine/QuarantineLayout.h"
#include "registry/Registry.h"
#include "serverlink/ServerConversation.h"
#include "domain/config/ConfigKeyNames.h"

namespace korvane {

using namespace platform::com;

namespace {

// The longest administrator password, in bytes of its ANSI text, that SaveAdminPwd will send.
constexpr std::size_t LongestAdminPassword = 255;

} // namespace

// Uses whatever settings_ and currentUserId_ hold at that moment; only some callers below reload
// settings before sending.
void KorvaneEnterprise::SendCommand(const CommandFrame& frame)
{
    SendServerCommand(settings_.filteringServiceHost, currentUserId_, frame);
}

// The per-user commands: sent only while a user is signed in, with the settings reloaded first.
HRESULT KorvaneEnterprise::SendForSignedInUser(Command command, const std::string& payload)
{
    // With no user signed in, nothing is sent and the caller still gets S_OK.
    if (currentUserId_.empty())
        return S_OK;
    ReloadSettings();
    SendCommand(BuildFrame(command, payload));
    return S_OK;
}

// Unlike the per-user commands, this sends without checking for a signed-in user. SalvageMsg calls
// it once a message has been delivered.
HRESULT KorvaneEnterprise::DeleteMsg(BSTR MsgId)
{
    const std::string messageId = FromComString(MsgId);
    ReloadSettings();
    SendCommand(BuildFrame(Command::DeleteMessage, messageId));
    return S_OK;
}

// Each list and account method maps to one command code, with the converted text as the whole
// payload.
HRESULT KorvaneEnterprise::AddFriend(BSTR Friend) { return SendForSignedInUser(Command::AddFriends, FromComString(Friend)); }
HRESULT KorvaneEnterprise::DeleteFriend(BSTR Friend) { return SendForSignedInUser(Command::DeleteFriend, FromComString(Friend)); }
HRESULT KorvaneEnterprise::AddAcceptablePhrase(BSTR Phrase) { return SendForSignedInUser(Command::AddPhrase, FromComString(Phrase)); }
HRESULT KorvaneEnterprise::DeleteAcceptablePhrase(BSTR Phrase) { return SendForSignedInUser(Command::DeletePhrase, FromComString(Phrase)); }
HRESULT KorvaneEnterprise::AddFromFilter(BSTR NewFilter) { return SendForSignedInUser(Command::AddFromFilter, FromComString(NewFilter)); }
HRESULT KorvaneEnterprise::DeleteFromFilter(BSTR Filter) { return SendForSignedInUser(Command::DeleteFromFilter, FromComString(Filter)); }
HRESULT KorvaneEnterprise::AddBodyFilter(BSTR NewFilter) { return SendForSignedInUser(Command::AddBodyFilter, FromComString(NewFilter)); }
HRESULT KorvaneEnterprise::DeleteBodyFilter(BSTR Filter) { return SendForSignedInUser(Command::DeleteBodyFilter, FromComString(Filter)); }
HRESULT KorvaneEnterprise::AddAccount(BSTR Account) { return SendForSignedInUser(Command::AddAccount, FromComString(Account)); }
HRESULT KorvaneEnterprise::DeleteAccount(BSTR Account) { return SendForSignedInUser(Command::DeleteAccount, FromComString(Account)); }

HRESULT KorvaneEnterprise::AddEmailAddress(BSTR Account, BSTR EmailAddress)
{
    // The payload joins the two with a backslash: account "sales" and address "ann@host" give
    // "sales\ann@host".
    return SendForSignedInUser(Command::AddAddress, AccountAddressPayload(FromComString(Account), FromComString(EmailAddress)));
}

HRESULT KorvaneEnterprise::DeleteEmailAddress(BSTR Account, BSTR EmailAddress)
{
    return SendForSignedInUser(Command::DeleteAddress, AccountAddressPayload(FromComString(Account), FromComString(EmailAddress)));
}

HRESULT KorvaneEnterprise::SaveAdminPwd(BSTR NewPwd)
{
    const std::string password = FromComString(NewPwd);
    // When IsAdministrator does not accept the current user, the call returns S_OK and nothing is
    // sent.
    if (!IsAdministrator(currentUserId_))
        return S_OK;
    // A password cut to fit would lock the administrator out: send nothing instead.
    if (password.size() > LongestAdminPassword) {
        DebugLog("new administrator password longer than " + std::to_string(LongestAdminPassword) +
                 " bytes - not sent");
        return S_OK;
    }
    SendCommand(AdminPasswordFrame(password));
    return S_OK;
}

HRESULT KorvaneEnterprise::SilentNetUpdate(Out<BSTR> ErrorMsg)
{
    // The outcome is read right after the command is sent, so it is whatever the registry holds at
    // that moment.
    SendCommand(BuildFrame(Command::NetUpdate, ""));
    using namespace platform::registry;
    std::string outcome;
    Key key;
    if (Key::Open(RootKey::LocalMachine, config::KeyPath, Access::QueryValue, key) == platform::err::Success) {
        // A longer outcome is given as its first 1023 characters rather than lost.
        std::uint32_t size = 0;
        // The first query passes no buffer to learn the value's size; the second fills a buffer of
        // that size.
        if (key.QueryValue(config::NetUpdateError, nullptr, nullptr, &size) == platform::err::Success) {
            std::string buffer(size, '\0');
            // The text is cut at its first NUL. With none, find gives npos and only the cap of
            // NetUpdateErrorBufferBytes minus one applies.
            if (key.QueryValue(config::NetUpdateError, nullptr, buffer.data(), &size) == platform::err::Success)
                outcome = buffer.substr(0, std::min<std::size_t>(buffer.find('\0'), config::NetUpdateErrorBufferBytes - 1));
        }
    }
    // When the key or value cannot be read, outcome stays empty and an empty string is still
    // returned with S_OK.
    return ToResultString(outcome, ErrorMsg);
}

HRESULT KorvaneEnterprise::SaveServerSetting(BSTR Name, BSTR Value)
{
    const std::string name = FromComString(Name);
    // Lowering the name makes the password test case-insensitive, so "MailPassword" and
    // "SMTPPASSWORD" both match. The log copy keeps the frame up to the end of the name and drops
    // the blank and the value, though the length digits still count them.
    CommandFrame frame = BuildFrame(Command::SaveSetting, SettingPayload(name, FromComString(Value)));
    // The mail server's password, or any other: the log shows the setting's name alone.
    if (platform::ascii::Lowered(name).find("password") != std::string::npos)
        frame.loggable = frame.text.substr(0, FrameHeaderSize + name.size()) + "\r\n";
    SendCommand(frame);
    return S_OK;
}

HRESULT KorvaneEnterprise::AddDomain(BSTR DomainName)
{
    // Domain changes send without checking for a signed-in user and without reloading settings
    // first.
    SendCommand(BuildFrame(Command::AddDomain, FromComString(DomainName)));
    return S_OK;
}

HRESULT KorvaneEnterprise::DeleteDomain(BSTR DomainName)
{
    SendCommand(BuildFrame(Command::DeleteDomain, FromComString(DomainName)));
    return S_OK;
}

HRESULT KorvaneEnterprise::SaveAccountData(BSTR UserId, BSTR AlternateMailServer, BSTR AlternateUserPwd,
                                           std::int16_t SkipScanning)
{
    // AccountDataFrame scrambles the password and pads each field. This method does no user check
    // and no settings reload of its own.
    SendCommand(AccountDataFrame(FromComString(UserId), FromComString(AlternateMailServer),
                                 FromComString(AlternateUserPwd), SkipScanning));
    return S_OK;
}

} // namespace korvane
