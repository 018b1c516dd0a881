/*
 * Allocates, frees and measures BSTRs laid out in one malloc block: a four-byte length in bytes,
 * the UTF-16 units, then a terminating zero unit. The pointer handed out points past the length,
 * so it reads as an ordinary NUL-terminated string.
 */
#include "com/Bstr.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace platform::com {

namespace {
constexpr std::size_t PrefixBytes = sizeof(std::uint32_t);
}

BSTR AllocateBstr(std::u16string_view text)
{
    const std::size_t bytes = text.size() * sizeof(char16_t);
    // Limits the byte length to what the four-byte prefix can hold.
    if (bytes > std::numeric_limits<std::uint32_t>::max() - 8)
        return nullptr;
    // "Hi" takes 4 + 4 + 2 = 10 bytes, and its prefix holds 4.
    auto* block = static_cast<unsigned char*>(std::malloc(PrefixBytes + bytes + sizeof(char16_t)));
    if (!block)
        return nullptr;
    const auto length = static_cast<std::uint32_t>(bytes);
    std::memcpy(block, &length, PrefixBytes);
    auto* characters = reinterpret_cast<char16_t*>(block + PrefixBytes);
    // The guard keeps the data of an empty view, which may be null, out of memcpy.
    if (bytes > 0)
        std::memcpy(characters, text.data(), bytes);
    characters[text.size()] = u'\0';
    return characters;
}

void FreeBstr(BSTR text)
{
    // Steps back over the prefix to the start of the malloc block, so the pointer must come from
    // AllocateBstr.
    if (text)
        std::free(reinterpret_cast<unsigned char*>(text) - PrefixBytes);
}

std::size_t BstrLength(BSTR text)
{
    if (!text)
        return 0;
    std::uint32_t bytes = 0;
    std::memcpy(&bytes, reinterpret_cast<unsigned char*>(text) - PrefixBytes, PrefixBytes);
    // Divides bytes by unit size, so a prefix of 4 gives a length of 2.
    return bytes / sizeof(char16_t);
}

std::u16string_view BstrView(BSTR text) { return text ? std::u16string_view(text, BstrLength(text)) : std::u16string_view(); }

} // namespace platform::com
