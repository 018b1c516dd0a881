/*
 * Splits one script line into words the way a shell does, walking it one character at a time. word
 * collects the current word and inWord records that a word has begun, so quotes that enclose
 * nothing still yield an empty word. Quoted parts and plain characters that touch join into one
 * word. Any unterminated quote fails the whole line, with the reason in error.
 */
#include "ScriptLine.h"

namespace kvcall {

namespace {

// \r counts as a blank, so a line read with a CRLF ending ends cleanly instead of carrying a stray
// \r into its last word.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

} // namespace

std::optional<std::vector<std::string>> SplitScriptLine(std::string_view line, std::string& error)
{
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (IsBlank(c)) {
            // A word is pushed only if one was started, so runs of blanks never produce empty
            // words.
            if (inWord)
                words.push_back(std::move(word));
            word.clear();
            inWord = false;
        } else if (c == '$' && i + 1 < line.size() && line[i + 1] == '\'') {
            // $'...' as bash reads it: \r, \n, \t, \\ and \' stand for themselves' characters.
            std::size_t j = i + 2;
            for (; j < line.size() && line[j] != '\''; ++j) {
                // Any escaped character other than r, n and t is kept as itself without the
                // backslash. For example, \q gives q, and \' gives a quote that does not end the
                // word.
                if (line[j] == '\\' && j + 1 < line.size()) {
                    const char escaped = line[++j];
                    word.push_back(escaped == 'r' ? '\r' : escaped == 'n' ? '\n' : escaped == 't' ? '\t' : escaped);
                } else {
                    word.push_back(line[j]);
                }
            }
            if (j >= line.size()) {
                error = "unterminated $' quote";
                return std::nullopt;
            }
            inWord = true;
            // Setting i to the closing quote lets the loop's ++i step past it.
            i = j;
        } else if (c == '\'') {
            const std::size_t end = line.find('\'', i + 1);
            if (end == std::string_view::npos) {
                error = "unterminated single quote";
                return std::nullopt;
            }
            // Inside '...' nothing is special. For example, a'b c'd gives the single word "ab cd".
            word.append(line.substr(i + 1, end - i - 1));
            inWord = true;
            i = end;
        } else if (c == '"') {
            std::size_t j = i + 1;
            for (; j < line.size() && line[j] != '"'; ++j) {
                const bool escapes = line[j] == '\\' && j + 1 < line.size() &&
                                     std::string_view("\\\"$`").find(line[j + 1]) != std::string_view::npos;
                if (escapes)
                    ++j;
                word.push_back(line[j]);
            }
            if (j >= line.size()) {
                error = "unterminated double quote";
                return std::nullopt;
            }
            inWord = true;
            i = j;
        } else if (c == '\\') {
            if (i + 1 < line.size())
                word.push_back(line[++i]);
            inWord = true;
        } else {
            word.push_back(c);
            inWord = true;
        }
    }
    // The last word has no blank after it, so it is pushed here.
    if (inWord)
        words.push_back(std::move(word));
    return words;
}

} // namespace kvcall
