// Imports of uploaded files: a mail server's directory export becomes account and address
// folders; an address book becomes friends of the current user.
#include "admin/ImportParsing.h"
#include "core/DebugLog.h"
#include "core/KorvaneEnterprise.h"
#include "core/ResultString.h"
#include "files/Folders.h"
#include "quarantine/NextLine.h"
#include "domain/protocol/CommandFrame.h"
#include "domain/base/SingleName.h"
#include "domain/base/SystemErrorText.h"
#include "errors/LastError.h"

namespace korvane {

using namespace platform::com;

namespace {

// Creates one folder; a failure (an existing folder among them) goes to the debug log only.
void CreateImportFolder(const std::string& path)
{
    platform::SetLastErrorCode(platform::err::Success);
    const platform::ErrorCode code = platform::files::CreateFolder(path);
    if (code != platform::err::Success) {
        platform::SetLastErrorCode(code);
        DebugLog(SystemErrorText(LastErrorCode));
    }
}

} // namespace

HRESULT KorvaneEnterprise::ImportMailboxes(BSTR Mailboxes, Out<BSTR>)
{
    const std::string text = FromComString(Mailboxes);
    ReloadSettings();
    std::int32_t position = 0;
    const std::string header = NextLine(text, position);
    if (header.find(',') == std::string::npos)
        return S_OK;
    const MailboxHeader columns = ReadMailboxHeader(header);
    if (!columns.hasEmailColumn)
        return S_OK;
    for (int row = 1;; ++row) {
        const std::string line = TrimText(NextLine(text, position));
        if (line.empty())
            break;
        // A row whose account cannot be found is filed nowhere, not under the previous row's.
        const std::optional<std::string> account = MailboxAccountId(line, columns.accountColumn);
        if (!account || !IsSingleName(*account)) {
            DebugLog("mailbox row " + std::to_string(row) + ": no account id - row skipped");
            continue;
        }
        const std::string accountFolder = settings_.quarantineRoot + *account;
        CreateImportFolder(accountFolder);
        for (const std::string& address : SmtpAddresses(LowerAscii(line))) {
            if (!IsSingleName(address))
                continue;
            const std::string addressFolder = accountFolder + "\\" + address;
            DebugLog(addressFolder);
            CreateImportFolder(addressFolder);
        }
    }
    return S_OK; // ErrorStr is never set
}

HRESULT KorvaneEnterprise::ImportAddressBook(BSTR FileContents)
{
    const std::string text = FromComString(FileContents);
    ReloadSettings();
    std::int32_t position = 0;
    const std::string header = NextLine(text, position);
    const std::size_t firstComma = header.find(',');
    DebugLog("Pos=" + std::to_string(firstComma == std::string::npos ? 0 : firstComma));
    const int column = AddressBookEmailColumn(header, [](const std::string& line) { DebugLog(line); });
    std::vector<std::string> addresses;
    if (column > 0) {
        while (true) {
            const std::string line = TrimText(NextLine(text, position));
            DebugLog("Line = " + line);
            if (line.empty())
                break;
            if (const auto field = AddressBookField(LowerAscii(line), column))
                addresses.push_back(*field);
        }
    } else {
        for (std::string line = TrimText(header); !line.empty(); line = TrimText(NextLine(text, position)))
            addresses.push_back(line);
    }
    if (addresses.empty())
        return S_OK;
    // Joined by single blanks; an empty entry shows as two blanks in a row.
    std::string payload = addresses.front();
    for (std::size_t i = 1; i < addresses.size(); ++i)
        payload += " " + addresses[i];
    SendCommand(BuildFrame(Command::AddFriends, payload));
    return S_OK;
}

} // namespace korvane
