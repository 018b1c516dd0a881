/*
 * Turns the host's raw request into an HttpRequest: null strings become empty, the path is taken
 * below the application path, and the query and urlencoded bodies become ordered name/value lists
 * that keep duplicates. Cookies go into a map, and multipart bodies are split into plain fields
 * and uploaded files. QueryValue and FormValue return the first field with a name, and FormValues
 * returns all of them in order. Headers are keyed by the CGI names the host gives, such as
 * "HTTP_COOKIE".
 */
#include "HttpRequest.h"

#include "KorvanePageModule.h"
#include "ascii/Ascii.h"

#include <cctype>

namespace korvane::web {

namespace {

using platform::ascii::Lowered;

// One hex digit of either case, -1 for any other character; UrlDecode leaves an escape with a -1
// digit as literal text.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Trims only blanks and tabs; an all-blank text gives empty.
std::string Trim(const std::string& text)
{
    const auto begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return {};
    const auto end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

// A parameter of a header value such as `boundary=x` or `name="f"`.
std::string HeaderParameter(const std::string& value, const std::string& name)
{
    // Only text after a ';' is searched, so the media type before the first ';' is never taken as
    // a parameter, and callers pass a disposition with ";" prepended. Names are lowercased before
    // they are compared, so `name` must be lower case: `multipart/form-data; boundary="ab"` gives
    // "ab" for "boundary".
    std::size_t at = 0;
    while ((at = value.find(';', at)) != std::string::npos) {
        ++at;
        const auto equals = value.find('=', at);
        if (equals == std::string::npos)
            break;
        if (Lowered(Trim(value.substr(at, equals - at))) != name)
            continue;
        std::string rest = value.substr(equals + 1);
        // A quoted value runs to the next quote, with no escapes, and an unclosed quote takes the
        // rest; an unquoted value runs to the next ';' and is trimmed.
        if (!rest.empty() && rest[0] == '"') {
            const auto close = rest.find('"', 1);
            return rest.substr(1, close == std::string::npos ? std::string::npos : close - 1);
        }
        return Trim(rest.substr(0, rest.find(';')));
    }
    return {};
}

// Splits on ';' and trims each name and value; a pair without '=' is dropped, and emplace keeps
// the first of two cookies with the same name.
std::map<std::string, std::string> ParseCookies(const std::string& header)
{
    std::map<std::string, std::string> cookies;
    std::size_t start = 0;
    while (start < header.size()) {
        auto end = header.find(';', start);
        if (end == std::string::npos)
            end = header.size();
        const std::string pair = header.substr(start, end - start);
        const auto equals = pair.find('=');
        if (equals != std::string::npos)
            cookies.emplace(Trim(pair.substr(0, equals)), Trim(pair.substr(equals + 1)));
        start = end + 1;
    }
    return cookies;
}

// Exact, case-sensitive name; a missing field and an empty one both give an empty string.
std::string ValueOf(const Fields& fields, const std::string& name)
{
    for (const auto& [key, value] : fields)
        if (key == name)
            return value;
    return {};
}

} // namespace

// '+' becomes a blank and %XX one byte; a '%' without two hex digits after it stays as it is:
// "a%20b+c%zz" gives "a b c%zz".
std::string UrlDecode(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
                   HexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Letters, digits and "-_.~" pass through; every other byte, the blank included, becomes %XX in
// upper-case hex, so "a b" gives "a%20b".
std::string UrlEncode(const std::string& text)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

Fields ParseUrlEncoded(const std::string& text)
{
    Fields fields;
    std::size_t start = 0;
    // The loop runs while start is at most the size, so a trailing empty pair is read and then
    // skipped, like the empty pairs from "&&"; a pair without '=' gets an empty value: "a=1&&b"
    // gives (a,"1") and (b,"").
    while (start <= text.size()) {
        auto end = text.find('&', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string pair = text.substr(start, end - start);
        if (!pair.empty()) {
            const auto equals = pair.find('=');
            if (equals == std::string::npos)
                fields.emplace_back(UrlDecode(pair), "");
            else
                fields.emplace_back(UrlDecode(pair.substr(0, equals)), UrlDecode(pair.substr(equals + 1)));
        }
        start = end + 1;
    }
    return fields;
}

// The boundary comes from the content type, and each part is the delimiter, a CRLF, headers up to
// a blank line, then content up to the next CRLF-delimiter. True only when the closing "--"
// delimiter is reached, false on any truncation. A part whose disposition mentions "filename" goes
// to files under its name, where a later part with the same name replaces an earlier one; other
// parts are appended to fields.
bool ParseMultipart(const std::string& body, const std::string& contentType, Fields& fields,
                    std::map<std::string, UploadedFile>& files)
{
    const std::string boundary = HeaderParameter(contentType, "boundary");
    if (boundary.empty())
        return false;
    const std::string delimiter = "--" + boundary;
    std::size_t at = body.find(delimiter);
    if (at == std::string::npos)
        return false;
    for (;;) {
        at += delimiter.size();
        if (body.compare(at, 2, "--") == 0)
            return true; // the closing delimiter
        if (body.compare(at, 2, "\r\n") != 0)
            return false;
        at += 2;
        const auto headersEnd = body.find("\r\n\r\n", at);
        if (headersEnd == std::string::npos)
            return false;
        std::string disposition;
        // Only Content-Disposition is kept; other part headers, Content-Type among them, are read
        // and dropped.
        for (std::size_t line = at; line < headersEnd;) {
            auto lineEnd = body.find("\r\n", line);
            if (lineEnd == std::string::npos || lineEnd > headersEnd)
                lineEnd = headersEnd;
            const std::string header = body.substr(line, lineEnd - line);
            const auto colon = header.find(':');
            if (colon != std::string::npos && Lowered(Trim(header.substr(0, colon))) == "content-disposition")
                disposition = header.substr(colon + 1);
            line = lineEnd + 2;
        }
        const std::size_t contentStart = headersEnd + 4;
        // The delimiter counts only where a line break or the closing "--" follows it.
        std::size_t next = contentStart;
        // After a rejected match the search goes on from one byte further, so a boundary string
        // inside the content does not end the part early.
        for (;; ++next) {
            next = body.find("\r\n" + delimiter, next);
            if (next == std::string::npos)
                return false;
            const std::size_t after = next + 2 + delimiter.size();
            if (body.compare(after, 2, "\r\n") == 0 || body.compare(after, 2, "--") == 0)
                break;
        }
        const std::string content = body.substr(contentStart, next - contentStart);
        const std::string name = HeaderParameter(";" + disposition, "name");
        if (disposition.find("filename") != std::string::npos)
            files[name] = UploadedFile{HeaderParameter(";" + disposition, "filename"), content};
        else
            fields.emplace_back(name, content);
        // Leaves `at` on the delimiter itself, which the top of the loop then steps over.
        at = next + 2;
    }
}

HttpRequest HttpRequest::From(const KvPageRequest& raw)
{
    HttpRequest request;
    request.method = raw.method ? raw.method : "";
    request.applicationPath = raw.applicationPath ? raw.applicationPath : "";
    request.applicationFolder = raw.applicationFolder ? raw.applicationFolder : "";
    const std::string path = raw.path ? raw.path : "";
    // "/korvane/quarantine" under "/korvane" gives "/quarantine"; "/korvane" alone gives empty,
    // which becomes "/".
    request.path = path.compare(0, request.applicationPath.size(), request.applicationPath) == 0
                       ? path.substr(request.applicationPath.size())
                       : path;
    if (request.path.empty())
        request.path = "/";
    request.https = raw.https != 0;
    request.clientAddress = raw.clientAddress ? raw.clientAddress : "";
    request.query = ParseUrlEncoded(raw.query ? raw.query : "");
    // Headers with a null name or value are skipped, and a later header with the same name
    // replaces an earlier one.
    for (std::size_t i = 0; i < raw.headerCount; ++i)
        if (raw.headers[i].name && raw.headers[i].value)
            request.headers[raw.headers[i].name] = raw.headers[i].value;
    request.cookies = ParseCookies(request.Header("HTTP_COOKIE"));
    // Built from bodyLength, not from a terminator, so a body holding NUL bytes is kept whole.
    const std::string body(raw.body ? raw.body : "", raw.body ? raw.bodyLength : 0);
    const std::string contentType = request.Header("CONTENT_TYPE");
    // The media type is the text before the first ';', trimmed and lowercased. Other types leave
    // form empty and malformedBody false, and only a multipart body that fails to parse sets
    // malformedBody.
    const std::string mediaType = Lowered(Trim(contentType.substr(0, contentType.find(';'))));
    if (mediaType == "application/x-www-form-urlencoded")
        request.form = ParseUrlEncoded(body);
    else if (mediaType == "multipart/form-data")
        request.malformedBody = !ParseMultipart(body, contentType, request.form, request.files);
    return request;
}

std::string HttpRequest::QueryValue(const std::string& name) const { return ValueOf(query, name); }
std::string HttpRequest::FormValue(const std::string& name) const { return ValueOf(form, name); }

std::vector<std::string> HttpRequest::FormValues(const std::string& name) const
{
    std::vector<std::string> values;
    for (const auto& [key, value] : form)
        if (key == name)
            values.push_back(value);
    return values;
}

std::string HttpRequest::Header(const std::string& cgiName) const
{
    const auto found = headers.find(cgiName);
    return found == headers.end() ? std::string() : found->second;
}

} // namespace korvane::web
