/*
 * Encodes bytes as MIME Base64: each group of up to three bytes becomes four alphabet characters,
 * with "=" for any missing byte, and a CR LF follows each run of 57 bytes, which is 76 characters.
 */
#include "domain/salvage/internal/Base64.h"

namespace korvane {

namespace {

constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::size_t BytesPerLine = 57;

void EncodeGroup(std::string& out, std::string_view group)
{
    const auto byte = [&](std::size_t i) { return i < group.size() ? static_cast<unsigned char>(group[i]) : 0u; };
    // Missing bytes count as zero: "M" (0x4D) gives bits 0x4D0000, whose top two sextets are 19
    // and 16, so the group becomes "TQ==".
    const unsigned bits = (byte(0) << 16) | (byte(1) << 8) | byte(2);
    out += Alphabet[(bits >> 18) & 63];
    out += Alphabet[(bits >> 12) & 63];
    out += group.size() > 1 ? Alphabet[(bits >> 6) & 63] : '=';
    out += group.size() > 2 ? Alphabet[bits & 63] : '=';
}

} // namespace

std::string EncodeBase64(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size() * 4 / 3 + bytes.size() / BytesPerLine * 2 + 4);
    for (std::size_t at = 0; at < bytes.size(); at += 3) {
        EncodeGroup(out, bytes.substr(at, 3));
        if ((at + 3) % BytesPerLine == 0 && at + 3 <= bytes.size())
            out += "\r\n";
    }
    return out;
}

} // namespace korvane
