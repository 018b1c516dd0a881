/*
 * Turns imported text into folders or friends. Mailboxes reads a mailbox export's header with
 * ReadMailboxHeader, then for each row creates the account's folder under the quarantine root and
 * a folder for each SMTP address under it; AddressBook collects addresses and sends them to the
 * server in one AddFriends frame. Both reload the session first and stop at the first line that is
 * empty once trimmed.
 */
#include "domain/imports/Imports.h"

#include "domain/base/NextLine.h"
#include "domain/base/SingleName.h"
#include "domain/base/SystemErrorText.h"
#include "domain/imports/internal/ImportParsing.h"
#include "domain/log/DebugLog.h"
#include "domain/protocol/CommandFrame.h"
#include "domain/serverlink/ServerLink.h"
#include "errors/LastError.h"
#include "files/Folders.h"

namespace korvane {

namespace {

// Creates one folder; a failure (an existing folder among them) goes to the debug log only.
void CreateImportFolder(platform::files::FolderBatch& folders, const std::string& path)
{
    // Cleared first so an older error is not reported; then set to this failure's code, which the
    // logged text reads.
    platform::SetLastErrorCode(platform::err::Success);
    const platform::ErrorCode code = folders.Create(path);
    if (code != platform::err::Success) {
        platform::SetLastErrorCode(code);
        DebugLog(SystemErrorText(LastErrorCode));
    }
}

} // namespace

void Imports::Mailboxes(const std::string& text)
{
    session_.Reload();
    // Advanced by each NextLine, so the rows are read after the header.
    std::int32_t position = 0;
    const std::string header = NextLine(text, position);
    if (header.find(',') == std::string::npos)
        return;
    const MailboxHeader columns = ReadMailboxHeader(header);
    // Without an email column nothing is created, even when an account column was found.
    if (!columns.hasEmailColumn)
        return;
    platform::files::FolderBatch folders;
    for (int row = 1;; ++row) {
        const std::string line = TrimText(NextLine(text, position));
        // A blank line in the middle ends the import; the rows after it are not read.
        if (line.empty())
            break;
        // A row whose account cannot be found is filed nowhere, not under the previous row's.
        const std::optional<std::string> account = MailboxAccountId(line, columns.accountColumn);
        if (!account || !IsSingleName(*account)) {
            DebugLog("mailbox row " + std::to_string(row) + ": no account id - row skipped");
            continue;
        }
        // The account id keeps its case, since it is taken from the unlowered line, while the
        // addresses below are lowered.
        const std::string accountFolder = session_.settings.quarantineRoot + *account;
        CreateImportFolder(folders, accountFolder);
        for (const std::string& address : SmtpAddresses(LowerAscii(line))) {
            if (!IsSingleName(address))
                continue;
            const std::string addressFolder = accountFolder + "\\" + address;
            DebugLog(addressFolder);
            CreateImportFolder(folders, addressFolder);
        }
    }
}

void Imports::AddressBook(const std::string& text)
{
    session_.Reload();
    std::int32_t position = 0;
    const std::string header = NextLine(text, position);
    const std::size_t firstComma = header.find(',');
    // 0 both when the first comma is at index 0 and when there is none.
    DebugLog("Pos=" + std::to_string(firstComma == std::string::npos ? 0 : firstComma));
    const int column = AddressBookEmailColumn(header, [](const std::string& line) { DebugLog(line); });
    std::vector<std::string> addresses;
    if (column > 0) {
        while (true) {
            const std::string line = TrimText(NextLine(text, position));
            DebugLog("Line = " + line);
            if (line.empty())
                break;
            // Rows with fewer fields than the email column add nothing.
            if (const auto field = AddressBookField(LowerAscii(line), column))
                addresses.push_back(*field);
        }
    } else {
        // Without an email column the header itself and every line after it up to a blank one are
        // each taken whole as one address.
        for (std::string line = TrimText(header); !line.empty(); line = TrimText(NextLine(text, position)))
            addresses.push_back(line);
    }
    if (addresses.empty())
        return;
    // Joined by single blanks; an empty entry shows as two blanks in a row.
    std::string payload = addresses.front();
    for (std::size_t i = 1; i < addresses.size(); ++i)
        payload += " " + addresses[i];
    // All addresses travel in a single frame, not one per address.
    ServerLink(session_).Send(BuildFrame(Command::AddFriends, payload));
}

} // namespace korvane
