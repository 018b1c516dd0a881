// Friends, acceptable phrases and the From and body filters: the reading side. Every change goes
// to the filtering service (ServerCommandMethods.cpp).
#include "admin/UniqueStringList.h"
#include "core/KorvaneEnterprise.h"
#include "core/PieceReader.h"
#include "core/ResultString.h"
#include "files/Folders.h"
#include "files/TextFiles.h"
#include "domain/lists/ListFiles.h"
#include "domain/lists/WordList.h"

#include <algorithm>

namespace korvane {

using namespace platform::com;

namespace {

namespace files = platform::files;

// The piece size handed to ReadPieces when the friends file is read.
constexpr std::size_t ListPiece = 1023;

// The list file that applies to the current user, from the settings just reloaded.
std::string FileToRead(const ObjectSettings& settings, const std::string& userId, ListFile list)
{
    // Both quarantineRoot and programFolder are passed, so callers reload settings first to give
    // ListFileToRead current folders.
    return ListFileToRead({settings.quarantineRoot, settings.programFolder}, userId, list);
}

// The exact length is reserved up front: each entry plus 2 for "\r\n". For example, "a" and "bc"
// reserve 7 and give "a\r\nbc\r\n". An empty list gives empty text.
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

} // namespace

HRESULT KorvaneEnterprise::GetFriendsList(Out<BSTR> FriendsList)
{
    if (currentUserId_.empty())
        return S_OK;
    ReloadSettings();
    files::File file;
    std::string text;
    // A friends file that cannot be opened still returns S_OK, with empty text.
    if (files::File::Open(FileToRead(settings_, currentUserId_, ListFile::Friends), files::FileAccess::Read,
                          files::FileShare::ReadWrite, files::FileDisposition::OpenExisting, file) == platform::err::Success)
        text = ReadPieces(file, ListPiece, LastPiece::Nothing);
    return ToResultString(text, FriendsList);
}

HRESULT KorvaneEnterprise::GetAcceptablePhrases(Out<BSTR> Phrases)
{
    if (currentUserId_.empty())
        return S_OK;
    ReloadSettings();
    std::string text;
    std::vector<std::string> lines;
    // An empty path or a failed read gives empty text. Otherwise each line loses trailing white
    // space and is rejoined with "\r\n".
    if (const std::string path = FileToRead(settings_, currentUserId_, ListFile::Phrases);
        !path.empty() && files::ReadTextLines(path, lines) == platform::err::Success) {
        for (const std::string& line : lines)
            text += TrimTrailingWhiteSpace(line) + "\r\n";
    }
    return ToResultString(text, Phrases);
}

// This uses settings_ as the caller left them; ReturnFilters reloads just before. A file that
// cannot be read leaves both lists empty.
void KorvaneEnterprise::LoadFilters(CUniqueStringList& fromFilters, CUniqueStringList& bodyFilters)
{
    std::string text;
    if (files::ReadWholeFile(FileToRead(settings_, currentUserId_, ListFile::WordList), text) != platform::err::Success)
        return;
    // The count of '\n' is an upper estimate of entries and is only used to reserve bodyFilters.
    const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    bodyFilters.Reserve(lines);
    // ReadWordList routes each entry to one of the two callbacks. Repeats are dropped by
    // CUniqueStringList, keeping the first position.
    ReadWordList(text, [&](std::string_view filter) { fromFilters.Add(filter); },
                 [&](std::string_view filter) { bodyFilters.Add(filter); });
}

HRESULT KorvaneEnterprise::ReturnFilters(FilterKind kind, Out<BSTR> result)
{
    if (currentUserId_.empty())
        return S_OK;
    ReloadSettings();
    CUniqueStringList fromFilters, bodyFilters;
    LoadFilters(fromFilters, bodyFilters);
    // Both lists are always loaded, even though only the one matching `kind` is returned.
    return ToResultString(WithLineEnds(kind == FilterKind::From ? fromFilters : bodyFilters), result);
}

HRESULT KorvaneEnterprise::GetFromFilters(Out<BSTR> FromFilters) { return ReturnFilters(FilterKind::From, FromFilters); }

HRESULT KorvaneEnterprise::GetBodyFilters(Out<BSTR> Filters) { return ReturnFilters(FilterKind::Body, Filters); }

} // namespace korvane
