// Accounts, their addresses and per-account values: the reading side.
#include "core/KorvaneEnterprise.h"
#include "core/ResultString.h"
#include "files/FileFinder.h"
#include "domain/config/AccountValueReader.h"
#include "domain/config/ConfigKeyNames.h"
#include "domain/config/Scramble.h"
#include "domain/base/SingleName.h"

#include <cstdlib>

namespace korvane {

using namespace platform::com;

namespace {

namespace files = platform::files;

// The name without its last dot and what follows.
std::string TitleOf(const std::string& name) { return name.substr(0, name.find_last_of('.')); }

// The sub-folders of a folder, in listing order.
std::vector<std::string> SubFolders(const std::string& folder)
{
    // The caller must end `folder` with a separator, because the pattern is appended directly. The
    // loop stops at the first non-success code, so a missing or unreadable folder gives an empty
    // list. The "." and ".." entries are skipped.
    std::vector<std::string> names;
    files::FileFinder finder;
    files::FindData data;
    for (auto code = finder.FindFirst(folder + "*.*", data, files::FindDetail::NamesAndKinds);
         code == platform::err::Success; code = finder.FindNext(data)) {
        if (data.isDirectory && data.name != "." && data.name != "..")
            names.push_back(data.name);
    }
    return names;
}

} // namespace

HRESULT KorvaneEnterprise::GetAccounts(Out<BSTR> Accounts)
{
    // With no signed-in user the call succeeds and leaves Accounts unset.
    if (currentUserId_.empty())
        return S_OK;
    ReloadSettings();
    std::string text;
    for (const std::string& name : SubFolders(settings_.quarantineRoot))
        text += TitleOf(name) + "\r\n";
    return ToResultString(text, Accounts);
}

HRESULT KorvaneEnterprise::GetEmailAddresses(BSTR Account, Out<BSTR> EmailAddresses)
{
    const std::string account = FromComString(Account);
    if (currentUserId_.empty())
        return S_OK;
    ReloadSettings();
    std::string text;
    // An account name that fails IsSingleName is never appended to the path, and the result is
    // then empty text.
    if (IsSingleName(account)) {
        for (const std::string& name : SubFolders(settings_.quarantineRoot + account + "\\")) {
            // Folders titled "admin" are hidden, so "admin" and "admin.x" both are. The other
            // names are listed in full, dots included.
            if (TitleOf(name) != "admin")
                text += name + "\r\n";
        }
    }
    return ToResultString(text, EmailAddresses);
}

HRESULT KorvaneEnterprise::GetAltServer(BSTR UserId, Out<BSTR> AlternateMailServer)
{
    // This call does not check for a signed-in user; the value is read for whatever id is passed.
    return ToResultString(ReadAccountValue(FromComString(UserId), config::AlternateMailServer), AlternateMailServer);
}

HRESULT KorvaneEnterprise::GetAltPwd(BSTR UserId, Out<BSTR> AlternateMailPwd)
{
    // The stored value is passed through ScrambleLinePreserving before it is returned.
    return ToResultString(ScrambleLinePreserving(ReadAccountValue(FromComString(UserId), config::AlternateMailPwd)),
                          AlternateMailPwd);
}

HRESULT KorvaneEnterprise::GetSkipAccount(BSTR UserId, Out<std::int16_t> SkipAccount)
{
    const std::string text = ReadAccountValue(FromComString(UserId), config::SkipScanning);
    // Read as a decimal number after white space and a sign; kept to its low 16 bits.
    const long number = std::strtol(text.c_str(), nullptr, 10);
    // Worked values: "70000" gives 70000 & 0xFFFF = 4464. "-1" becomes 0xFFFF, which is -1 as
    // int16. Empty or non-numeric text makes strtol return 0.
    SkipAccount.Set(static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<unsigned long>(number) & 0xFFFF)));
    return S_OK;
}

} // namespace korvane
