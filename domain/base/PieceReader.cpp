/*
 * Collects a file's contents as text by reading fixed-size pieces into one reused buffer. A read
 * failure or an empty read always ends reading; Short also stops after the first short piece.
 */
#include "domain/base/PieceReader.h"

#include <cstring>
#include <vector>

namespace korvane {

void AppendPiece(std::string& text, const char* piece, std::size_t size)
{
    const void* zero = std::memchr(piece, '\0', size);
    // A zero byte drops the rest of its piece only; reading still continues with the next piece.
    text.append(piece, zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - piece) : size);
}

std::string ReadPieces(platform::files::File& file, std::size_t pieceSize, LastPiece stop)
{
    std::string text;
    std::vector<char> piece(pieceSize);
    while (true) {
        std::size_t read = 0;
        if (file.Read(piece.data(), piece.size(), read) != platform::err::Success || read == 0)
            break;
        AppendPiece(text, piece.data(), read);
        if (stop == LastPiece::Short && read < pieceSize)
            break;
    }
    return text;
}

} // namespace korvane
