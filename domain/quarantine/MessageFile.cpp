/*
 * Opens message files with all other access denied, either by full path or by name inside an open
 * folder handle. It reads a message head as up to three pieces of 1023 bytes, and whole files in
 * pieces of 1024 bytes. An open or read that fails yields an empty head or an empty text.
 */
#include "domain/quarantine/internal/MessageFile.h"

#include "domain/base/PieceReader.h"
#include "files/File.h"

#include <algorithm>
#include <cstring>

namespace korvane {

namespace {

using platform::err::Success;
using platform::files::File;
using platform::files::FileAccess;
using platform::files::FileDisposition;
using platform::files::FileShare;

constexpr std::size_t HeadPiece = 1023;
// The pieces start at 0, 1023 and 2046, all below 2048, so a 3069-byte read gives three pieces and
// a 1500-byte read gives 1023 and 477.
constexpr std::size_t HeadEnough = 2048; // reading stops once this much was read
constexpr std::size_t HeadPieces = 3;
constexpr std::size_t MessagePiece = 1024;

bool OpenDenyingAll(const std::string& path, File& file)
{
    return File::Open(path, FileAccess::Read, FileShare::None, FileDisposition::OpenExisting, file) == Success;
}

} // namespace

bool OpenMessage(const std::string& path, File& file) { return OpenDenyingAll(path, file); }

HeadOpen OpenMessageIn(const platform::files::FolderHandle& folder, const std::string& name, File& file)
{
    const platform::ErrorCode code = File::OpenIn(folder, name, FileAccess::Read, FileShare::None,
                                                  FileDisposition::OpenExisting, file);
    // These codes mean the name cannot be used in that folder, and the caller retries by path;
    // every other failure is a refusal.
    if (code == platform::err::FileNotFound || code == platform::err::PathNotFound ||
        code == platform::err::InvalidParameter)
        return HeadOpen::NotThere;
    return code == Success ? HeadOpen::Opened : HeadOpen::Refused;
}

void ReadMessageHead(File& file, std::string& head)
{
    // One read of all three pieces; a regular file comes back short only at its end, so the
    // pieces are the ones that reads of 1023 bytes each would give.
    char buffer[HeadPiece * HeadPieces];
    std::size_t read = 0;
    if (file.Read(buffer, sizeof buffer, read) != Success)
        read = 0;
    HeadOfFirstBytes(std::string_view(buffer, read), head);
}

void HeadOfFirstBytes(std::string_view firstBytes, std::string& head)
{
    const std::size_t read = std::min(firstBytes.size(), HeadPiece * HeadPieces);
    head.clear();
    for (std::size_t offset = 0; offset < read && offset < HeadEnough; offset += HeadPiece)
        AppendPiece(head, firstBytes.data() + offset, std::min(HeadPiece, read - offset));
}

std::string ReadMessageFile(const std::string& path)
{
    File file;
    if (!OpenDenyingAll(path, file))
        return {};
    return ReadPieces(file, MessagePiece, LastPiece::Short);
}

} // namespace korvane
