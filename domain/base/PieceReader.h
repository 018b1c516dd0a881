#pragma once
// Reading a file in fixed pieces, each appended as text up to its first zero byte, as the object's
// readers of message and list files do.
#include "files/File.h"

#include <string>

namespace korvane {

enum class LastPiece {
    Short,   // reading stops after a piece that came back shorter than asked
    Nothing, // reading stops when a read brings nothing
};

std::string ReadPieces(platform::files::File& file, std::size_t pieceSize, LastPiece stop);

// Appends a piece as text: up to its first zero byte.
void AppendPiece(std::string& text, const char* piece, std::size_t size);

} // namespace korvane
