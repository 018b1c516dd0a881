/*
 * Matches file names against Windows wildcard patterns with ASCII case ignored: Glob does the
 * plain match, and MatchesPattern retries with a trailing ".*" or "." removed for names without a
 * dot.
 */
#include "files/WildcardMatch.h"

#include "ascii/Ascii.h"

namespace platform::files {

namespace {


// Iterative glob match with one backtrack point: linear in practice, never exponential.
bool Glob(std::string_view name, std::string_view pattern)
{
    std::size_t n = 0, p = 0;
    // The last "*" seen and the name position it currently stops before; on a mismatch the star
    // takes one more character and matching resumes after it.
    std::size_t starPattern = std::string_view::npos, starName = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starPattern = p++;
            starName = n;
        } else if (p < pattern.size() && (pattern[p] == '?' || ascii::ToLower(pattern[p]) == ascii::ToLower(name[n]))) {
            ++p;
            ++n;
        } else if (starPattern != std::string_view::npos) {
            p = starPattern + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    // Trailing stars match the empty rest of the name.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

} // namespace

bool HasWildcards(std::string_view pattern) { return pattern.find_first_of("*?") != std::string_view::npos; }

bool MatchesPattern(std::string_view name, std::string_view pattern)
{
    if (Glob(name, pattern))
        return true;
    // The fallbacks run only when the plain match fails: "abc." matches "abc", and "*.*" matches
    // "readme" through "*".
    const bool noDot = name.find('.') == std::string_view::npos;
    if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*")
        return noDot && Glob(name, pattern.substr(0, pattern.size() - 2));
    if (!pattern.empty() && pattern.back() == '.')
        return noDot && Glob(name, pattern.substr(0, pattern.size() - 1));
    return false;
}

} // namespace platform::files
