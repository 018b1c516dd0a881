#include "domain/lists/ListReader.h"

#include "domain/base/PieceReader.h"
#include "domain/lists/ListFiles.h"
#include "domain/lists/WordList.h"
#include "domain/lists/internal/UniqueStringList.h"
#include "files/File.h"
#include "files/TextFiles.h"

#include <algorithm>
#include <vector>

namespace korvane {

namespace {

namespace files = platform::files;

constexpr std::size_t ListPiece = 1023;

// The list file that applies to the user, from the settings just reloaded.
std::string FileToRead(const Session& session, ListFile list)
{
    return ListFileToRead({session.settings.quarantineRoot, session.settings.programFolder}, session.userId, list);
}

// The filters of one kind from a wordlist file, each once, each ended by CR LF; the other kind
// is walked over and not kept.
std::string LoadFilters(const std::string& path, bool fromFilters)
{
    std::string text;
    if (files::ReadWholeFile(path, text) != platform::err::Success)
        return {};
    // The filters are gathered first and handed over together, which lets the list fetch ahead.
    // No filter is longer than its line, so the gathered text never outgrows what is reserved
    // and the views into it stay valid.
    std::string gathered;
    gathered.reserve(text.size());
    std::vector<std::string_view> filters;
    filters.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    const FilterSink keep = [&](std::string_view filter) {
        const std::size_t at = gathered.size();
        gathered += filter;
        filters.emplace_back(gathered.data() + at, filter.size());
    };
    const FilterSink pass = [](std::string_view) {};
    ReadWordList(text, fromFilters ? keep : pass, fromFilters ? pass : keep);
    CUniqueStringList kept("\r\n");
    kept.Reserve(filters.size(), gathered.size());
    kept.AddAll(filters);
    return kept.TakeText();
}

} // namespace

std::optional<std::string> ListReader::Friends()
{
    if (!session_.SignedIn())
        return std::nullopt;
    session_.Reload();
    files::File file;
    std::string text;
    if (files::File::Open(FileToRead(session_, ListFile::Friends), files::FileAccess::Read, files::FileShare::ReadWrite,
                          files::FileDisposition::OpenExisting, file) == platform::err::Success)
        text = ReadPieces(file, ListPiece, LastPiece::Nothing);
    return text;
}

std::optional<std::string> ListReader::Phrases()
{
    if (!session_.SignedIn())
        return std::nullopt;
    session_.Reload();
    std::string text;
    std::vector<std::string> lines;
    if (const std::string path = FileToRead(session_, ListFile::Phrases);
        !path.empty() && files::ReadTextLines(path, lines) == platform::err::Success) {
        for (const std::string& line : lines)
            text += TrimTrailingWhiteSpace(line) + "\r\n";
    }
    return text;
}

std::optional<std::string> ListReader::Filters(FilterKind kind)
{
    if (!session_.SignedIn())
        return std::nullopt;
    session_.Reload();
    return LoadFilters(FileToRead(session_, ListFile::WordList), kind == FilterKind::From);
}

std::optional<std::string> ListReader::FromFilters() { return Filters(FilterKind::From); }

std::optional<std::string> ListReader::BodyFilters() { return Filters(FilterKind::Body); }

} // namespace korvane
