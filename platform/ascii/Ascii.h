#pragma once
// ASCII case folding and the comparisons without case that names, header fields, commands and
// addresses need, as Windows compares names: only A-Z and a-z are one letter in two cases; every
// other character, ANSI or Unicode, is compared as it is, whatever the locale.
#include <algorithm>
#include <string>
#include <string_view>

namespace platform::ascii {

template <class Char>
constexpr Char ToLower(Char c)
{
    return (c >= Char('A') && c <= Char('Z')) ? static_cast<Char>(c - Char('A') + Char('a')) : c;
}

template <class Char>
constexpr Char ToUpper(Char c)
{
    return (c >= Char('a') && c <= Char('z')) ? static_cast<Char>(c - Char('a') + Char('A')) : c;
}

inline std::string Lowered(std::string_view text)
{
    std::string lowered(text);
    for (char& c : lowered)
        c = ToLower(c);
    return lowered;
}

inline std::string Uppered(std::string_view text)
{
    std::string uppered(text);
    for (char& c : uppered)
        c = ToUpper(c);
    return uppered;
}

template <class Char>
constexpr bool EqualIgnoringCase(std::basic_string_view<Char> a, std::basic_string_view<Char> b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ToLower(a[i]) != ToLower(b[i]))
            return false;
    return true;
}

// The same for 8-bit text, which a std::string converts to.
inline bool EqualIgnoringCase(std::string_view a, std::string_view b) { return EqualIgnoringCase<char>(a, b); }

inline bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && EqualIgnoringCase(text.substr(0, prefix.size()), prefix);
}

// An empty `needle` is found in any text.
inline bool ContainsIgnoringCase(std::string_view haystack, std::string_view needle)
{
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                       [](char a, char b) { return ToLower(a) == ToLower(b); }) != haystack.end() ||
           needle.empty();
}

} // namespace platform::ascii
