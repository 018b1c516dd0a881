/*
 * Lays out the quarantine: each account folder is the root followed by the user id. The
 * administrator's messages lie directly in that folder, while every other user has one subfolder
 * per address. Listing and lookup by message id both walk that layout, after rejecting ids that
 * are not single names. Also derives a message id from a file name, and finds the message text
 * that follows the command lines up to "DATA".
 */
#include "domain/quarantine/QuarantineLayout.h"

#include "files/FileFinder.h"
#include "files/Folders.h"
#include "domain/base/SingleName.h"

namespace korvane {

namespace {

using platform::err::Success;
using platform::files::FileFinder;
using platform::files::FindData;
using platform::files::FindDetail;

bool IsDotEntry(const std::string& name) { return name == "." || name == ".."; }

// Calls `visit` for every entry of a folder that matches the pattern, in listing order.
void ListFolder(const std::string& folder, std::string_view pattern, const std::function<void(const FindData&)>& visit)
{
    FileFinder finder;
    FindData data;
    const std::string query = folder + "\\" + std::string(pattern);
    // The loop ends at the first code other than Success, including the end of the listing.
    for (auto code = finder.FindFirst(query, data, FindDetail::NamesAndKinds); code == Success; code = finder.FindNext(data)) {
        if (!IsDotEntry(data.name))
            visit(data);
    }
}

} // namespace

// "MAIL FROM:<a>\r\nDATA\r\nbody" gives "body". The line must be exactly "DATA"; empty text, or a
// last line without CR LF before "DATA", gives nullopt.
std::optional<std::string_view> MessageAfterCommands(std::string_view fileText)
{
    std::size_t at = 0;
    while (at < fileText.size()) {
        const std::size_t end = fileText.find("\r\n", at);
        if (end == std::string_view::npos)
            return std::nullopt;
        if (fileText.substr(at, end - at) == "DATA")
            return fileText.substr(end + 2);
        at = end + 2;
    }
    return std::nullopt;
}

bool IsAdministrator(std::string_view userId) { return userId == AdministratorId; }

std::string_view MessageIdIn(std::string_view path)
{
    const std::size_t slash = path.find_last_of('\\');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.find_last_of('.');
    return dot == std::string_view::npos ? name : name.substr(0, dot);
}

std::string MessageIdOf(std::string_view path) { return std::string(MessageIdIn(path)); }

std::vector<std::string> ListMessageFiles(const std::string& quarantineRoot, const std::string& userId)
{
    std::vector<std::string> paths;
    if (!IsSingleName(userId))
        return paths;
    // No separator is added, so the root must end with one.
    const std::string accountFolder = quarantineRoot + userId;
    ListFolder(accountFolder, "*.*", [&](const FindData& entry) {
        // For the administrator every entry is listed, files and folders alike, whatever its
        // extension.
        if (IsAdministrator(userId)) {
            paths.push_back(accountFolder + "\\" + entry.name);
            return;
        }
        if (!entry.isDirectory)
            return;
        const std::string addressFolder = accountFolder + "\\" + entry.name;
        ListFolder(addressFolder, "*" + std::string(MessageExtension), [&](const FindData& message) { paths.push_back(addressFolder + "\\" + message.name); });
    });
    return paths;
}

void ForEachMessageFile(const std::string& quarantineRoot, const std::string& userId, const std::string& messageId,
                        const std::function<bool(const std::string& path)>& visit, MessageFolders folders)
{
    if (!IsSingleName(userId) || !IsSingleName(messageId))
        return;
    const std::string accountFolder = quarantineRoot + userId;
    const std::string fileName = messageId + std::string(MessageExtension);
    // Here the direct path is visited whenever the account folder exists, without checking for the
    // file; in the other mode the administrator's subfolders are searched like any user's.
    if (IsAdministrator(userId) && folders == MessageFolders::AsLaidOut) {
        if (platform::files::FolderExists(accountFolder))
            visit(accountFolder + "\\" + fileName);
        return;
    }
    FileFinder finder;
    FindData data;
    for (auto code = finder.FindFirst(accountFolder + "\\*.*", data, FindDetail::NamesAndKinds); code == Success;
         code = finder.FindNext(data)) {
        if (IsDotEntry(data.name) || !data.isDirectory)
            continue;
        const std::string candidate = accountFolder + "\\" + data.name + "\\" + fileName;
        // A visit that returns false moves the search on to the next address folder.
        if (platform::files::FileExists(candidate) && visit(candidate))
            return;
    }
}

} // namespace korvane
