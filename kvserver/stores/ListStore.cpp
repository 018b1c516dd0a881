/*
 * Adds and deletes lines in a user's list files. Each public function checks its input and hands
 * ChangeList a lambda that edits the lines. ChangeList finds the file through ListFileForChange
 * and lets RewriteFile pass in the whole text. It splits that text, runs the lambda, joins the
 * lines with CR LF and passes on whether anything changed.
 */
#include "stores/ListStore.h"

#include "files/TextFiles.h"
#include "stores/AtomicFile.h"
#include "stores/QuarantineStore.h"

#include <algorithm>
#include <vector>

namespace kvserver {

namespace {

namespace err = platform::err;

// An entry is one line: it cannot hold a line break of its own.
bool IsStorableEntry(std::string_view entry)
{
    // A CR or LF would split one entry into several lines when the file is read back.
    return !entry.empty() && entry.find_first_of("\r\n") == std::string_view::npos;
}

std::string JoinLines(const std::vector<std::string>& lines)
{
    // Every line, the last one too, ends in CR LF: {"a","b"} gives "a\r\nb\r\n", and an empty list
    // gives an empty text.
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    return text;
}

CommandOutcome ChangeList(const std::string& userId, korvane::ListFile list,
                          const std::function<bool(std::vector<std::string>&)>& change, const std::string& done)
{
    const std::optional<PlacedFile> path = ListFileForChange(userId, list);
    if (!path)
        return CommandOutcome::Refused("no account folder for this user");
    bool changed = false;
    // The lambda's result goes both to RewriteFile and, through changed, to the outcome's text.
    const auto code = RewriteFile(*path, [&](std::string& text) {
        std::vector<std::string> lines = platform::files::SplitTextLines(text);
        changed = change(lines);
        text = JoinLines(lines);
        return changed;
    });
    if (code != err::Success)
        return CommandOutcome::Refused("cannot write the list");
    return CommandOutcome::Ok(changed ? done : "nothing to change");
}

} // namespace

CommandOutcome AddFriends(const std::string& userId, std::string_view addresses)
{
    std::vector<std::string> wanted;
    for (std::size_t at = 0; at < addresses.size();) {
        // Pieces are split at single blanks: "a  b" yields "a", then an empty piece that is
        // skipped, then "b"; npos is clamped to the size for the last piece.
        const std::size_t end = std::min(addresses.find(' ', at), addresses.size());
        if (end > at)
            wanted.emplace_back(addresses.substr(at, end - at));
        at = end + 1;
    }
    // One unstorable address refuses the whole command before any file is touched.
    if (wanted.empty() || !std::all_of(wanted.begin(), wanted.end(), [](const std::string& a) { return IsStorableEntry(a); }))
        return CommandOutcome::Refused("no address to add");
    return ChangeList(userId, korvane::ListFile::Friends, [&](std::vector<std::string>& lines) {
        bool changed = false;
        for (const std::string& address : wanted) {
            // The check runs against the growing list, so an address given twice is added once.
            if (std::find(lines.begin(), lines.end(), address) == lines.end()) {
                lines.push_back(address);
                changed = true;
            }
        }
        return changed;
    }, "added");
}

CommandOutcome AddListEntry(const std::string& userId, korvane::ListFile list, std::string_view entry)
{
    if (!IsStorableEntry(entry))
        return CommandOutcome::Refused("an entry is one non-empty line");
    return ChangeList(userId, list, [&](std::vector<std::string>& lines) {
        if (std::find(lines.begin(), lines.end(), entry) != lines.end())
            return false;
        lines.emplace_back(entry);
        return true;
    }, "added");
}

CommandOutcome DeleteListEntry(const std::string& userId, korvane::ListFile list, std::string_view entry)
{
    return ChangeList(userId, list, [&](std::vector<std::string>& lines) {
        const auto before = lines.size();
        // Every equal line goes, duplicates included; the change in size tells whether any did.
        std::erase(lines, std::string(entry));
        return lines.size() != before;
    }, "deleted");
}

} // namespace kvserver
