/*
 * Turns bytes into Base64 text and back: one Encode routine serves all three encoders, which
 * differ only in alphabet, padding and line length. Each decoder looks digits up in a 256-entry
 * table built once per alphabet on first use. It then shifts six bits at a time into an
 * accumulator and takes a byte out whenever eight or more are waiting.
 */
#include "domain/base/Base64.h"

#include <algorithm>
#include <array>

namespace korvane {

namespace {

struct Alphabet {
    std::string_view digits; // the 64 digits in order
    bool padded;
};

constexpr Alphabet Standard{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", true};
constexpr Alphabet UrlSafe{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", false};
// 57 bytes make 19 groups of three, which encode as exactly 76 digits.
constexpr std::size_t MimeLineBytes = 57; // 76 characters a line
constexpr int NotADigit = -1;

// `bytes` in groups of three, a line end after every `lineBytes` of them (0: none).
std::string Encode(std::string_view bytes, const Alphabet& alphabet, std::size_t lineBytes)
{
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4 + (lineBytes ? bytes.size() / lineBytes * 2 : 0));
    for (std::size_t at = 0; at < bytes.size(); at += 3) {
        const std::size_t count = std::min<std::size_t>(3, bytes.size() - at);
        const auto byte = [&](std::size_t i) { return i < count ? static_cast<unsigned char>(bytes[at + i]) : 0u; };
        // A short last group is filled with zero bytes; a single byte then yields only its first
        // two digits, followed by two "=" when the alphabet is padded.
        const unsigned bits = (byte(0) << 16) | (byte(1) << 8) | byte(2);
        out += alphabet.digits[(bits >> 18) & 63];
        out += alphabet.digits[(bits >> 12) & 63];
        if (count > 1)
            out += alphabet.digits[(bits >> 6) & 63];
        if (count > 2)
            out += alphabet.digits[bits & 63];
        if (alphabet.padded)
            out.append(3 - count, '=');
        // The break follows only a completed 57-byte run, so a 57-byte input ends in CR LF, while
        // 58 bytes give one line, CR LF, and two digits with padding.
        if (lineBytes && (at + 3) % lineBytes == 0 && at + 3 <= bytes.size())
            out += "\r\n";
    }
    return out;
}

std::array<int, 256> DigitValues(const Alphabet& alphabet)
{
    std::array<int, 256> values{};
    values.fill(NotADigit);
    for (std::size_t i = 0; i < alphabet.digits.size(); ++i)
        values[static_cast<unsigned char>(alphabet.digits[i])] = static_cast<int>(i);
    return values;
}

const std::array<int, 256>& StandardValues()
{
    static const std::array<int, 256> values = DigitValues(Standard);
    return values;
}

const std::array<int, 256>& UrlSafeValues()
{
    static const std::array<int, 256> values = DigitValues(UrlSafe);
    return values;
}

} // namespace

std::string EncodeBase64(std::string_view bytes) { return Encode(bytes, Standard, MimeLineBytes); }

std::string EncodeBase64Line(std::string_view bytes) { return Encode(bytes, Standard, 0); }

std::string EncodeBase64Url(std::string_view bytes) { return Encode(bytes, UrlSafe, 0); }

std::string DecodeBase64Text(std::string_view text)
{
    const auto& values = StandardValues();
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    unsigned value = 0;
    int bits = 0;
    for (const char c : text) {
        if (c == '=')
            break;
        const int digit = values[static_cast<unsigned char>(c)];
        if (digit == NotADigit)
            continue;
        value = (value << 6) | static_cast<unsigned>(digit);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes += static_cast<char>((value >> bits) & 0xff);
        }
    }
    return bytes;
}

std::optional<std::string> DecodeBase64Url(std::string_view text)
{
    // A remainder of one character gives six bits, too few for a byte; remainders of two and three
    // give one and two bytes.
    if (text.size() % 4 == 1)
        return std::nullopt; // six bits cannot end a byte
    const auto& values = UrlSafeValues();
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3 + 2);
    unsigned value = 0;
    int bits = 0;
    for (const char c : text) {
        const int digit = values[static_cast<unsigned char>(c)];
        if (digit == NotADigit)
            return std::nullopt;
        value = (value << 6) | static_cast<unsigned>(digit);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes += static_cast<char>((value >> bits) & 0xff);
        }
    }
    // Example: "AB" gives 12 bits, one byte from the top eight and four left over equal to 1, so
    // it is refused, while "AA" decodes to one zero byte.
    if ((value & ((1u << bits) - 1)) != 0)
        return std::nullopt; // one value, one spelling: the bits left over must be zero
    return bytes;
}

} // namespace korvane
