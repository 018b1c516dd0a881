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

std::string WithLineEnds(const CUniqueStringList& list)
{
    std::size_t size = 0;
    for (const std::string& entry : list)
        size += entry.size() + 2;
    std::string text;
    text.reserve(size);
    for (const std::string& entry : list) {
        text += entry;
        text += "\r\n";
    }
    return text;
}

void LoadFilters(const std::string& path, CUniqueStringList& fromFilters, CUniqueStringList& bodyFilters)
{
    std::string text;
    if (files::ReadWholeFile(path, text) != platform::err::Success)
        return;
    const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    bodyFilters.Reserve(lines);
    ReadWordList(text, [&](std::string_view filter) { fromFilters.Add(filter); },
                 [&](std::string_view filter) { bodyFilters.Add(filter); });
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
    CUniqueStringList fromFilters, bodyFilters;
    LoadFilters(FileToRead(session_, ListFile::WordList), fromFilters, bodyFilters);
    return WithLineEnds(kind == FilterKind::From ? fromFilters : bodyFilters);
}

std::optional<std::string> ListReader::FromFilters() { return Filters(FilterKind::From); }

std::optional<std::string> ListReader::BodyFilters() { return Filters(FilterKind::Body); }

} // namespace korvane
