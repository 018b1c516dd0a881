#include "domain/verdict/MessageText.h"

#include "ascii/Ascii.h"
#include "domain/base/Base64.h"

#include <algorithm>
#include <vector>

namespace korvane {

namespace {

using platform::ascii::Lowered;

constexpr int MaxDepth = 8; // multiparts inside multiparts

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = platform::ascii::ToUpper(c);
    return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

struct Part {
    std::string_view headers; // unparsed, lines ended by CR LF
    std::string_view body;
};

Part SplitPart(std::string_view text)
{
    if (text.starts_with("\r\n"))
        return {{}, text.substr(2)};
    const std::size_t end = text.find("\r\n\r\n");
    if (end == std::string_view::npos)
        return {text, {}};
    return {text.substr(0, end + 2), text.substr(end + 4)};
}

// A header's value, its folded lines joined; empty when the part has no such header.
std::string HeaderValue(std::string_view headers, std::string_view name)
{
    std::string value;
    bool inside = false;
    std::size_t at = 0;
    while (at < headers.size()) {
        std::size_t end = headers.find("\r\n", at);
        if (end == std::string_view::npos)
            end = headers.size();
        const std::string_view line = headers.substr(at, end - at);
        at = end + 2;
        if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
            if (inside)
                value += line;
            continue;
        }
        if (inside)
            break;
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos && Lowered(line.substr(0, colon)) == name) {
            inside = true;
            value = line.substr(colon + 1);
        }
    }
    const std::size_t first = value.find_first_not_of(" \t");
    return first == std::string::npos ? std::string() : value.substr(first);
}

// A parameter of a structured header value ("boundary" of Content-Type), quotes removed.
std::string Parameter(const std::string& value, std::string_view name)
{
    const std::string lower = Lowered(value);
    std::size_t at = 0;
    while ((at = lower.find(name, at)) != std::string::npos) {
        const bool starts = at == 0 || lower[at - 1] == ';' || lower[at - 1] == ' ' || lower[at - 1] == '\t';
        std::size_t after = at + name.size();
        while (after < lower.size() && lower[after] == ' ')
            ++after;
        if (starts && after < lower.size() && lower[after] == '=') {
            std::size_t start = after + 1;
            while (start < value.size() && value[start] == ' ')
                ++start;
            if (start < value.size() && value[start] == '"') {
                const std::size_t close = value.find('"', start + 1);
                return value.substr(start + 1, close == std::string::npos ? std::string::npos : close - start - 1);
            }
            const std::size_t end = value.find_first_of("; \t", start);
            return value.substr(start, end == std::string::npos ? std::string::npos : end - start);
        }
        at = after;
    }
    return {};
}

class TextCollector {
public:
    explicit TextCollector(std::size_t bound) : bound_(bound) {}

    void Add(std::string_view text)
    {
        if (body.size() < bound_)
            body.append(text.substr(0, bound_ - body.size()));
    }

    bool Full() const { return body.size() >= bound_; }

    void Walk(std::string_view partText, int depth)
    {
        if (Full() || depth > MaxDepth)
            return;
        const Part part = SplitPart(partText);
        const std::string type = Lowered(HeaderValue(part.headers, "content-type"));
        if (type.starts_with("multipart/")) {
            const std::string boundary = Parameter(HeaderValue(part.headers, "content-type"), "boundary");
            if (!boundary.empty())
                WalkMultipart(part.body, "--" + boundary, depth);
            return;
        }
        if (type.starts_with("message/rfc822")) {
            Walk(part.body, depth + 1);
            return;
        }
        if (!type.empty() && !type.starts_with("text/"))
            return;
        const std::string encoding = Lowered(HeaderValue(part.headers, "content-transfer-encoding"));
        if (encoding.starts_with("base64"))
            Add(DecodeBase64Text(part.body));
        else if (encoding.starts_with("quoted-printable"))
            Add(DecodeQuotedPrintable(part.body));
        else
            Add(part.body);
    }

    std::string body;

private:
    void WalkMultipart(std::string_view text, const std::string& delimiter, int depth)
    {
        // The parts lie between lines that begin with the delimiter.
        std::vector<std::size_t> starts;
        std::size_t at = 0;
        while (at <= text.size()) {
            std::size_t end = text.find("\r\n", at);
            if (end == std::string_view::npos)
                end = text.size();
            const std::string_view line = text.substr(at, end - at);
            if (line.starts_with(delimiter)) {
                starts.push_back(at);
                if (line.substr(delimiter.size()).starts_with("--"))
                    break;
            }
            at = end + 2;
        }
        for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
            const std::size_t from = text.find("\r\n", starts[i]);
            if (from == std::string_view::npos || from + 2 > starts[i + 1])
                continue;
            const std::size_t to = starts[i + 1] >= 2 ? starts[i + 1] - 2 : starts[i + 1];
            Walk(text.substr(from + 2, to > from + 2 ? to - from - 2 : 0), depth + 1);
        }
    }

    std::size_t bound_;
};

// The message without its dot-stuffing.
std::string Unstuffed(std::string_view wire, std::size_t bound)
{
    std::string text;
    text.reserve(std::min(wire.size(), bound));
    std::size_t at = 0;
    while (at < wire.size() && text.size() < bound) {
        std::size_t end = wire.find("\r\n", at);
        end = end == std::string_view::npos ? wire.size() : end + 2;
        std::string_view line = wire.substr(at, end - at);
        if (line.starts_with('.'))
            line.remove_prefix(1);
        text += line;
        at = end;
    }
    return text;
}

} // namespace

std::string DecodeQuotedPrintable(std::string_view text, bool underscoreIsBlank)
{
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '_' && underscoreIsBlank) {
            bytes += ' ';
        } else if (c != '=') {
            bytes += c;
        } else if (i + 2 < text.size() + 0 && text[i + 1] == '\r' && text[i + 2] == '\n') {
            i += 2; // a soft line break
        } else if (i + 1 < text.size() && text[i + 1] == '\n') {
            i += 1;
        } else if (i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            bytes += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            bytes += c;
        }
    }
    return bytes;
}

std::string DecodeEncodedWords(std::string_view header)
{
    std::string decoded;
    std::size_t at = 0;
    bool lastWasEncoded = false;
    while (at < header.size()) {
        const std::size_t start = header.find("=?", at);
        if (start == std::string_view::npos) {
            decoded.append(header.substr(at));
            break;
        }
        const std::size_t charsetEnd = header.find('?', start + 2);
        const std::size_t encodingEnd = charsetEnd == std::string_view::npos ? charsetEnd : header.find('?', charsetEnd + 1);
        const std::size_t end = encodingEnd == std::string_view::npos ? encodingEnd : header.find("?=", encodingEnd + 1);
        if (end == std::string_view::npos || encodingEnd != charsetEnd + 2) {
            decoded.append(header.substr(at));
            break;
        }
        const std::string_view between = header.substr(at, start - at);
        // Blanks between two encoded words are not part of the text.
        if (!(lastWasEncoded && between.find_first_not_of(" \t\r\n") == std::string_view::npos))
            decoded.append(between);
        const char encoding = platform::ascii::ToUpper(header[charsetEnd + 1]);
        const std::string_view payload = header.substr(encodingEnd + 1, end - encodingEnd - 1);
        if (encoding == 'B')
            decoded += DecodeBase64Text(payload);
        else if (encoding == 'Q')
            decoded += DecodeQuotedPrintable(payload, true);
        else
            decoded.append(header.substr(start, end + 2 - start));
        lastWasEncoded = true;
        at = end + 2;
    }
    return decoded;
}

MessageText ReadMessageText(std::string_view wire, std::size_t bound)
{
    const std::string text = Unstuffed(wire, bound + 64 * 1024);
    MessageText result;
    result.subject = DecodeEncodedWords(HeaderValue(SplitPart(text).headers, "subject"));
    TextCollector collector(bound);
    collector.Walk(text, 0);
    result.body = std::move(collector.body);
    return result;
}

} // namespace korvane
