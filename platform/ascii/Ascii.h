#pragma once
// ASCII case folding, as Windows compares names: only A-Z and a-z are one letter in two cases;
// every other character, ANSI or Unicode, is compared as it is.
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

} // namespace platform::ascii
