/*
 * Carries out a parsed kvreg request against the registry and prints the result as text or as a
 * REGEDIT4 export. Values are read into Value records holding their raw bytes in the registry's
 * code page, then formatted by QueryLine or ExportLine. ReadValues and ReadSubKeys enumerate by
 * index until NoMoreItems. Registry errors give exit status 1 with a system message. Data that
 * cannot be encoded, or an attempt to delete a root, gives 2.
 */
#include "KvregCommands.h"

#include "text/CodePage.h"
#include "errors/SystemMessages.h"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <vector>

namespace kvreg {

namespace {

using platform::ErrorCode;
using platform::registry::Access;
using platform::registry::Key;
using platform::registry::ValueType;
namespace err = platform::err;

// These name lengths are passed as limits to EnumValue and EnumSubKey.
constexpr std::uint32_t LongestValueName = 16384;
constexpr std::uint32_t LongestKeyName = 256;

// data holds the bytes exactly as stored, so strings keep their terminating NUL and a DWORD is
// four little-endian bytes.
struct Value {
    std::string name;
    ValueType type = ValueType::None;
    std::string data;
};

// System messages can end in CR/LF, which would break the one-line error format, so it is
// stripped. An empty message falls back to "error", and the numeric code is always appended, e.g.
// "... (5)".
std::string Describe(ErrorCode code)
{
    std::string text = platform::SystemMessageText(code);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return (text.empty() ? std::string("error") : text) + " (" + std::to_string(code) + ")";
}

int Fail(std::ostream& errors, const std::string& what, ErrorCode code)
{
    errors << "kvreg: " << what << ": " << Describe(code) << "\n";
    return 1;
}

const char* TypeName(ValueType type)
{
    switch (type) {
    case ValueType::String: return "REG_SZ";
    case ValueType::ExpandString: return "REG_EXPAND_SZ";
    case ValueType::Binary: return "REG_BINARY";
    case ValueType::Dword: return "REG_DWORD";
    case ValueType::MultiString: return "REG_MULTI_SZ";
    case ValueType::Qword: return "REG_QWORD";
    case ValueType::None: break;
    }
    return "REG_NONE";
}

// Two hex digits per byte, with separator between them. For example, bytes 01 AB with "," give
// "01,ab". The cast to unsigned char keeps bytes above 0x7f from printing sign-extended.
std::string Hex(std::string_view bytes, const char* separator)
{
    std::string text;
    char pair[3];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0)
            text += separator;
        std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(bytes[i]));
        text += pair;
    }
    return text;
}

// Reads little-endian: bytes 78 56 34 12 give 0x12345678. Fewer than four bytes fill only the low
// bytes.
std::uint32_t DwordOf(std::string_view bytes)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4 && i < bytes.size(); ++i)
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    return value;
}

// Cuts at the first NUL, dropping the stored terminator and anything after it. If there is no NUL,
// find returns npos and the whole text is kept.
std::string TextOf(std::string_view bytes) { return platform::AnsiToUtf8(bytes.substr(0, bytes.find('\0'))); }

bool IsText(ValueType type) { return type == ValueType::String || type == ValueType::ExpandString; }

// A DWORD is shown in hex only when it is exactly four bytes; any other size falls back to raw hex
// digits, as do types that are neither text nor DWORD.
std::string QueryLine(const Value& value)
{
    std::string data;
    if (IsText(value.type)) {
        data = TextOf(value.data);
    } else if (value.type == ValueType::Dword && value.data.size() == 4) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%x", DwordOf(value.data));
        data = text;
    } else {
        data = Hex(value.data, "");
    }
    const std::string name = value.name.empty() ? "(Default)" : platform::AnsiToUtf8(value.name);
    return "    " + name + "    " + TypeName(value.type) + "    " + data + "\n";
}

// Escapes backslash and double quote with a backslash, as the export format needs. For example,
// a\b gives "a\\b".
std::string Quoted(const std::string& text)
{
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// Only REG_SZ is written as a quoted string. REG_EXPAND_SZ and every other type not handled above
// fall through to hex(N), with N the numeric type.
std::string ExportLine(const Value& value)
{
    const std::string name = value.name.empty() ? "@" : Quoted(platform::AnsiToUtf8(value.name));
    if (value.type == ValueType::String)
        return name + "=" + Quoted(TextOf(value.data)) + "\n";
    if (value.type == ValueType::Dword && value.data.size() == 4) {
        char text[16];
        std::snprintf(text, sizeof text, "dword:%08x", DwordOf(value.data));
        return name + "=" + text + "\n";
    }
    if (value.type == ValueType::Binary)
        return name + "=hex:" + Hex(value.data, ",") + "\n";
    return name + "=hex(" + std::to_string(static_cast<unsigned>(value.type)) + "):" + Hex(value.data, ",") + "\n";
}

// Two calls are made. The first, with no buffer, only learns the size; the second fills the
// buffer. The data is then resized to the size the second call reports, in case that is smaller.
ErrorCode ReadValue(const Key& key, const std::string& name, Value& value)
{
    std::uint32_t size = 0;
    if (const ErrorCode code = key.QueryValue(name, &value.type, nullptr, &size); code != err::Success)
        return code;
    value.name = name;
    value.data.assign(size, '\0');
    const ErrorCode code = key.QueryValue(name, &value.type, value.data.data(), &size);
    value.data.resize(size);
    return code;
}

// Stops at the first error from either enumerating or reading. NoMoreItems is the normal end and
// counts as success.
ErrorCode ReadValues(const Key& key, std::vector<Value>& values)
{
    for (std::uint32_t index = 0;; ++index) {
        std::string name;
        ErrorCode code = key.EnumValue(index, LongestValueName, name);
        if (code == err::NoMoreItems)
            return err::Success;
        Value value;
        if (code == err::Success)
            code = ReadValue(key, name, value);
        if (code != err::Success)
            return code;
        values.push_back(std::move(value));
    }
}

// Same loop as ReadValues, for sub key names only.
ErrorCode ReadSubKeys(const Key& key, std::vector<std::string>& names)
{
    for (std::uint32_t index = 0;; ++index) {
        std::string name;
        const ErrorCode code = key.EnumSubKey(index, LongestKeyName, name);
        if (code == err::NoMoreItems)
            return err::Success;
        if (code != err::Success)
            return code;
        names.push_back(std::move(name));
    }
}

// Builds the bytes to store from /d, with missing data treated as "". Text gets a terminating NUL.
// A DWORD becomes four little-endian bytes: "0x10" gives 10 00 00 00. Anything else is read as hex
// pairs: "0a0B" gives 0A 0B.
bool EncodeData(const Request& request, std::string& bytes, std::string& problem)
{
    const std::string text = request.data.value_or("");
    if (IsText(request.type)) {
        bytes = platform::Utf8ToAnsi(text);
        bytes.push_back('\0');
        return true;
    }
    if (request.type == ValueType::Dword) {
        // A prefix counts as hex only when digits follow it, so "0x" alone is parsed as decimal
        // and then rejected at the x.
        const bool isHex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
        const char* first = text.data() + (isHex ? 2 : 0);
        std::uint32_t value = 0;
        const auto [end, error] = std::from_chars(first, text.data() + text.size(), value, isHex ? 16 : 10);
        // from_chars rejects a sign, any value above 4294967295 and empty input. The end check
        // rejects trailing characters, e.g. "12a" in decimal.
        if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
            problem = "REG_DWORD data must be a number from 0 to 4294967295, decimal or 0x hexadecimal";
            return false;
        }
        bytes.clear();
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(static_cast<char>((value >> shift) & 0xff));
        return true;
    }
    bytes.clear();
    // problem is set before the checks so that every early false carries the message; it is
    // cleared only on success.
    problem = "REG_BINARY data must be pairs of hexadecimal digits";
    if (text.size() % 2 != 0)
        return false;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        unsigned byte = 0;
        const auto [end, error] = std::from_chars(text.data() + i, text.data() + i + 2, byte, 16);
        if (error != std::errc() || end != text.data() + i + 2)
            return false;
        bytes.push_back(static_cast<char>(byte));
    }
    problem.clear();
    return true;
}

// With /v, it reads that one value. Without it, it lists every value and then every sub key.
// Nothing is printed until all reads succeed, so a failure leaves no partial listing.
int RunQuery(const Request& request, std::ostream& out, std::ostream& errors)
{
    Key key;
    if (const ErrorCode code = Key::Open(request.root, request.keyPath, Access::Read, key); code != err::Success)
        return Fail(errors, "cannot open " + request.keyDisplay, code);
    std::vector<Value> values;
    std::vector<std::string> subKeys;
    if (request.valueName) {
        Value value;
        if (const ErrorCode code = ReadValue(key, *request.valueName, value); code != err::Success)
            return Fail(errors, "cannot read the value \"" + platform::AnsiToUtf8(*request.valueName) + "\"", code);
        values.push_back(std::move(value));
    } else {
        ErrorCode code = ReadValues(key, values);
        if (code == err::Success)
            code = ReadSubKeys(key, subKeys);
        if (code != err::Success)
            return Fail(errors, "cannot read " + request.keyDisplay, code);
    }
    out << "\n" << request.keyDisplay << "\n";
    for (const Value& value : values)
        out << QueryLine(value);
    if (!subKeys.empty())
        out << "\n";
    for (const std::string& name : subKeys)
        out << request.keyDisplay << "\\" << platform::AnsiToUtf8(name) << "\n";
    return 0;
}

// The data is encoded before the key is created, so bad data leaves the registry untouched and
// returns 2. Without a value name, only the key is created.
int RunAdd(const Request& request, std::ostream& out, std::ostream& errors)
{
    std::string bytes;
    std::string problem;
    if (request.valueName && !EncodeData(request, bytes, problem)) {
        errors << "kvreg: " << problem << "\n";
        return 2;
    }
    Key key;
    if (const ErrorCode code = Key::Create(request.root, request.keyPath, Access::ReadWrite, key); code != err::Success)
        return Fail(errors, "cannot create " + request.keyDisplay, code);
    if (request.valueName) {
        if (const ErrorCode code = key.SetValue(*request.valueName, request.type, bytes); code != err::Success)
            return Fail(errors, "cannot write the value", code);
    }
    out << "The operation completed successfully.\n";
    return 0;
}

// A value is deleted through a key opened for writing. A key is deleted with its whole tree,
// starting from the root, and an empty keyPath is refused so that a root is never removed.
int RunDelete(const Request& request, std::ostream& out, std::ostream& errors)
{
    if (request.valueName) {
        Key key;
        ErrorCode code = Key::Open(request.root, request.keyPath, Access::Write, key);
        if (code == err::Success)
            code = key.DeleteValue(*request.valueName);
        if (code != err::Success)
            return Fail(errors, "cannot delete the value \"" + platform::AnsiToUtf8(*request.valueName) + "\"", code);
    } else {
        if (request.keyPath.empty()) {
            errors << "kvreg: a root key cannot be deleted\n";
            return 2;
        }
        if (const ErrorCode code = Key::Root(request.root).DeleteTree(request.keyPath); code != err::Success)
            return Fail(errors, "cannot delete " + request.keyDisplay, code);
    }
    out << "The operation completed successfully.\n";
    return 0;
}

// Writes depth first: a key's header and values, then each sub key in turn under display\name. A
// sub key that reports FileNotFound while being opened or exported is skipped. Any other error
// stops the export, leaving what was written so far in place.
ErrorCode ExportKey(const Key& key, const std::string& display, std::ostream& out)
{
    std::vector<Value> values;
    std::vector<std::string> subKeys;
    ErrorCode code = ReadValues(key, values);
    if (code == err::Success)
        code = ReadSubKeys(key, subKeys);
    if (code != err::Success)
        return code;
    out << "\n[" << display << "]\n";
    for (const Value& value : values)
        out << ExportLine(value);
    for (const std::string& name : subKeys) {
        Key child;
        code = key.OpenSubKey(name, Access::Read, child);
        if (code == err::Success)
            code = ExportKey(child, display + "\\" + platform::AnsiToUtf8(name), out);
        if (code != err::Success && code != err::FileNotFound)
            return code;
    }
    return err::Success;
}

// Builds the header name from the root's RootName and keyPath rather than from the user's
// spelling, and drops one trailing backslash. For example, a keyPath of "Software\" gives the root
// name followed by \Software.
std::string CanonicalDisplay(const Request& request)
{
    std::string display = platform::registry::RootName(request.root);
    if (!request.keyPath.empty())
        display += "\\" + platform::AnsiToUtf8(request.keyPath);
    if (display.back() == '\\')
        display.pop_back();
    return display;
}

// The key is opened before the file, so a missing key neither creates nor truncates the output
// file. The status comes from the final flush, so a failed write gives 1.
int RunExport(const Request& request, std::ostream& out, std::ostream& errors)
{
    Key key;
    if (const ErrorCode code = Key::Open(request.root, request.keyPath, Access::Read, key); code != err::Success)
        return Fail(errors, "cannot open " + request.keyDisplay, code);
    std::ofstream file;
    if (!request.exportFile.empty()) {
        file.open(request.exportFile, std::ios::binary | std::ios::trunc);
        if (!file) {
            errors << "kvreg: cannot write " << request.exportFile << "\n";
            return 1;
        }
    }
    std::ostream& target = request.exportFile.empty() ? out : file;
    target << "REGEDIT4\n";
    if (const ErrorCode code = ExportKey(key, CanonicalDisplay(request), target); code != err::Success)
        return Fail(errors, "cannot export " + request.keyDisplay, code);
    return target.flush() ? 0 : 1;
}

} // namespace

// Any verb value not listed falls through to the usage status 2.
int RunRequest(const Request& request, std::ostream& out, std::ostream& errors)
{
    switch (request.verb) {
    case Verb::Query: return RunQuery(request, out, errors);
    case Verb::Add: return RunAdd(request, out, errors);
    case Verb::Delete: return RunDelete(request, out, errors);
    case Verb::Export: return RunExport(request, out, errors);
    }
    return 2;
}

} // namespace kvreg
