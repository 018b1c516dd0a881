/*
 * Adds or deletes a From or Body filter in the user's word list file. Each change rereads the
 * whole file inside RewriteFile's per-file lock, rebuilds both lists, edits the chosen one and
 * formats the file again. Because of that, a concurrent change to the other list is kept.
 */
#include "stores/FilterStore.h"

#include "files/TextFiles.h"
#include "domain/config/Scramble.h"
#include "domain/base/SingleName.h"
#include "domain/lists/WordList.h"
#include "stores/AtomicFile.h"
#include "stores/QuarantineStore.h"

#include <algorithm>
#include <vector>

namespace kvserver {

namespace {

// A filter is stored scrambled on one line: it must not scramble to a line break, and reads back
// trimmed.
bool IsStorableFilter(std::string_view filter)
{
    // Refused are empty filters, ones that trimming would change, and ones holding a NUL or a line
    // break, either as given or once scrambled.
    if (filter.empty() || korvane::TrimWhiteSpace(filter) != filter || filter.find('\0') != std::string_view::npos)
        return false;
    const std::string scrambled = korvane::ScrambleLinePreserving(filter);
    return scrambled.find_first_of("\r\n") == std::string::npos && filter.find_first_of("\r\n") == std::string_view::npos;
}

void AddUnique(std::vector<std::string>& list, const std::string& filter)
{
    // Duplicates in the file are folded on read, so a changed file is written back without them.
    if (std::find(list.begin(), list.end(), filter) == list.end())
        list.push_back(filter);
}

CommandOutcome ChangeFilters(const std::string& userId, FilterList which,
                             const std::function<bool(std::vector<std::string>&)>& change, const std::string& done)
{
    const std::optional<PlacedFile> path = ListFileForChange(userId, korvane::ListFile::WordList);
    if (!path)
        return CommandOutcome::Refused("no filter file for this user");
    bool changed = false;
    const auto code = RewriteFile(*path, [&](std::string& text) {
        std::vector<std::string> from, body;
        korvane::ReadWordList(text, [&](std::string_view f) { AddUnique(from, std::string(f)); },
                              [&](std::string_view f) { AddUnique(body, std::string(f)); });
        // The result comes from the edit alone. When it is false, RewriteFile discards the
        // reformatted text and the file keeps its own layout and duplicates.
        changed = change(which == FilterList::From ? from : body);
        text = korvane::FormatWordList(from, body);
        return changed;
    });
    if (code != platform::err::Success)
        return CommandOutcome::Refused("cannot write the filter file");
    return CommandOutcome::Ok(changed ? done : "nothing to change");
}

} // namespace

CommandOutcome AddFilter(const std::string& userId, FilterList list, std::string_view filter)
{
    if (!IsStorableFilter(filter))
        return CommandOutcome::Refused("this filter cannot be stored");
    return ChangeFilters(userId, list, [&](std::vector<std::string>& filters) {
        if (std::find(filters.begin(), filters.end(), filter) != filters.end())
            return false;
        filters.emplace_back(filter);
        return true;
    }, "added");
}

CommandOutcome DeleteFilter(const std::string& userId, FilterList list, std::string_view filter)
{
    return ChangeFilters(userId, list, [&](std::vector<std::string>& filters) {
        const auto before = filters.size();
        // std::erase removes every equal entry; after AddUnique there is at most one.
        std::erase(filters, std::string(filter));
        return filters.size() != before;
    }, "deleted");
}

} // namespace kvserver
