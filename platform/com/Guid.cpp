/*
 * Converts GUIDs to and from the text form used in registry keys. ToRegistryString writes the
 * braced, uppercase form. Parse accepts that form with or without braces and reads each field with
 * Hex.
 */
#include "com/Guid.h"

#include <cstdio>

namespace platform::com {

std::string Guid::ToRegistryString() const
{
    // Holds the 38 characters plus the terminating NUL.
    char text[39];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", data1, data2, data3,
                  data4[0], data4[1], data4[2], data4[3], data4[4], data4[5], data4[6], data4[7]);
    return text;
}

namespace {

std::optional<std::uint64_t> Hex(std::string_view digits)
{
    std::uint64_t value = 0;
    for (char c : digits) {
        int digit;
        // Hex digits of either case are accepted, so lowercase registry text parses too.
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        value = value * 16 + static_cast<std::uint64_t>(digit);
    }
    return value;
}

} // namespace

std::optional<Guid> Guid::Parse(std::string_view text)
{
    // Braces are optional, and a braced 38-character form is cut to its inner 36 characters.
    if (text.size() == 38 && text.front() == '{' && text.back() == '}')
        text = text.substr(1, 36);
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
        return std::nullopt;
    const auto a = Hex(text.substr(0, 8)), b = Hex(text.substr(9, 4)), c = Hex(text.substr(14, 4));
    if (!a || !b || !c)
        return std::nullopt;
    Guid guid;
    guid.data1 = static_cast<std::uint32_t>(*a);
    guid.data2 = static_cast<std::uint16_t>(*b);
    guid.data3 = static_cast<std::uint16_t>(*c);
    // The fourth group's four digits and the twelve digits after the last hyphen fill data4 in
    // order, two digits per byte.
    const std::string_view tail[] = {text.substr(19, 2), text.substr(21, 2), text.substr(24, 2), text.substr(26, 2),
                                     text.substr(28, 2), text.substr(30, 2), text.substr(32, 2), text.substr(34, 2)};
    // Any non-hex character in these pairs fails the parse.
    for (std::size_t i = 0; i < 8; ++i) {
        const auto byte = Hex(tail[i]);
        if (!byte)
            return std::nullopt;
        guid.data4[i] = static_cast<std::uint8_t>(*byte);
    }
    return guid;
}

} // namespace platform::com
