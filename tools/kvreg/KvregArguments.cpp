/*
 * Turns kvreg's argument list into one Request. The first word picks the verb and the second gives
 * the root and key path; the remaining words are options, read left to right. Verbs, types and
 * options are compared after ASCII upper-casing, so their case does not matter. Parsing stops at
 * the first problem and leaves a message in error. Rules that tie options together are checked
 * only after all of them are read, so options may come in any order.
 */
#include "KvregArguments.h"
#include "ascii/Ascii.h"

#include "text/CodePage.h"

#include <algorithm>
#include <cctype>

namespace kvreg {

namespace {

using platform::registry::ValueType;

std::string Upper(std::string text)
{
    return platform::ascii::Uppered(text);
}

// Accepts the verb in any case, e.g. "query" or "Query"; any other word gives nullopt.
std::optional<Verb> ParseVerb(const std::string& word)
{
    const std::string upper = Upper(word);
    if (upper == "QUERY")
        return Verb::Query;
    if (upper == "ADD")
        return Verb::Add;
    if (upper == "DELETE")
        return Verb::Delete;
    if (upper == "EXPORT")
        return Verb::Export;
    return std::nullopt;
}

// Only these four types can be written by add, even though query and export print other stored
// types as well.
std::optional<ValueType> ParseType(const std::string& word)
{
    const std::string upper = Upper(word);
    if (upper == "REG_SZ")
        return ValueType::String;
    if (upper == "REG_EXPAND_SZ")
        return ValueType::ExpandString;
    if (upper == "REG_DWORD")
        return ValueType::Dword;
    if (upper == "REG_BINARY")
        return ValueType::Binary;
    return std::nullopt;
}

// The root name is everything before the first backslash. For example, HKLM\Software\A gives root
// HKLM and keyPath Software\A, while plain HKLM gives an empty keyPath, meaning the root itself.
// keyPath is converted to the registry's code page; keyDisplay keeps the text as typed, for
// messages.
bool ParseKey(const std::string& text, Request& request, std::string& error)
{
    const std::size_t separator = text.find('\\');
    // With no backslash, separator is npos and substr takes the whole text.
    const std::string rootName = text.substr(0, separator);
    const auto root = platform::registry::ParseRootName(rootName);
    if (!root) {
        error = "unknown root key \"" + rootName + "\"; use HKLM or HKCR";
        return false;
    }
    request.root = *root;
    request.keyPath = separator == std::string::npos ? std::string() : platform::Utf8ToAnsi(text.substr(separator + 1));
    request.keyDisplay = text;
    return true;
}

bool ParseOptions(const std::vector<std::string>& arguments, std::size_t first, Request& request, std::string& error)
{
    bool typeGiven = false;
    for (std::size_t i = first; i < arguments.size(); ++i) {
        const std::string option = Upper(arguments[i]);
        const bool hasNext = i + 1 < arguments.size();
        if (option == "/VE") {
            // An empty name means the default value. This is distinct from nullopt, which means
            // the whole key. A later /v or /ve overwrites an earlier one.
            request.valueName = "";
        } else if (option == "/F") {
            // Nothing asks for confirmation, so forcing changes nothing.
        } else if (option == "/V" || option == "/T" || option == "/D") {
            if (!hasNext) {
                error = "option " + arguments[i] + " needs a value";
                return false;
            }
            // The option's value is consumed here, so the loop's ++i moves past it.
            const std::string& next = arguments[++i];
            if (option == "/V") {
                request.valueName = platform::Utf8ToAnsi(next);
            } else if (option == "/D") {
                request.data = next;
            } else {
                const auto type = ParseType(next);
                if (!type) {
                    error = "unknown value type \"" + next + "\"; use REG_SZ, REG_EXPAND_SZ, REG_DWORD or REG_BINARY";
                    return false;
                }
                request.type = *type;
                typeGiven = true;
            }
        } else if (request.verb == Verb::Export && request.exportFile.empty() && arguments[i][0] != '/') {
            request.exportFile = arguments[i];
        } else {
            error = "unexpected argument \"" + arguments[i] + "\"";
            return false;
        }
    }
    // A value type or data makes sense only when writing, so query, delete and export reject them.
    if ((typeGiven || request.data) && request.verb != Verb::Add) {
        error = "/t and /d belong to add";
        return false;
    }
    if (request.valueName && request.verb == Verb::Export) {
        error = "export takes a key, not a value";
        return false;
    }
    // Data cannot be written without a value name: add with only a key just creates the key.
    if (request.data && !request.valueName) {
        error = "/d needs /v NAME or /ve";
        return false;
    }
    return true;
}

} // namespace

// At least a verb and a key are required. The options then start at index 2.
std::optional<Request> ParseArguments(const std::vector<std::string>& arguments, std::string& error)
{
    if (arguments.size() < 2) {
        error = "a verb and a key are needed";
        return std::nullopt;
    }
    Request request;
    const auto verb = ParseVerb(arguments[0]);
    if (!verb) {
        error = "unknown verb \"" + arguments[0] + "\"";
        return std::nullopt;
    }
    request.verb = *verb;
    if (!ParseKey(arguments[1], request, error) || !ParseOptions(arguments, 2, request, error))
        return std::nullopt;
    return request;
}

const char* UsageText()
{
    return "usage: kvreg query KEY [/v NAME | /ve]\n"
           "       kvreg add KEY [/v NAME | /ve] [/t REG_SZ|REG_EXPAND_SZ|REG_DWORD|REG_BINARY] [/d DATA] [/f]\n"
           "       kvreg delete KEY [/v NAME | /ve] [/f]\n"
           "       kvreg export KEY [FILE]\n"
           "KEY starts with HKLM (HKEY_LOCAL_MACHINE) or HKCR (HKEY_CLASSES_ROOT), e.g.\n"
           "    \"HKLM\\System\\CurrentControlSet\\Services\\Korvane Enterprise\"\n"
           "REG_DWORD data is decimal or 0x hexadecimal; REG_BINARY data is hexadecimal digits.\n"
           "The registry lives in the prefix ($KORVANE_PREFIX).\n";
}

} // namespace kvreg
