/*
 * Applies the shared XOR byte to text up to its first NUL, either to every character or to all but
 * CR and LF.
 */
#include "domain/config/Scramble.h"

namespace korvane {

namespace {

// Whatever follows the first NUL is dropped from the result.
std::string_view UpToNul(std::string_view text) { return text.substr(0, text.find('\0')); }

char Flip(char c) { return static_cast<char>(static_cast<unsigned char>(c) ^ ScrambleByte); }

} // namespace

std::string ScrambleWhole(std::string_view text)
{
    std::string result(UpToNul(text));
    for (char& c : result)
        c = Flip(c);
    return result;
}

std::string ScrambleLinePreserving(std::string_view text)
{
    std::string result(UpToNul(text));
    for (char& c : result) {
        if (c != '\r' && c != '\n')
            c = Flip(c);
    }
    return result;
}

} // namespace korvane
