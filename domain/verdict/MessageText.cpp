/*
 * Turns a message's DATA bytes into the text the filters match, and finds messages attached whole.
 * Unstuffed takes off dot-stuffing. SplitPart separates headers from body, and HeaderValue and
 * Parameter read fields such as Content-Type and its boundary. PartWalker recurses through
 * multiparts via MultipartParts and hands every other part to a subclass's Visit or EntersMessage;
 * TextCollector appends decoded text parts up to a bound, and AttachmentCollector keeps
 * message/rfc822 bodies. ReadMessageText runs the chain: unstuff, decode the top-level Subject
 * with DecodeEncodedWords, then walk with a TextCollector.
 */
#include "domain/verdict/MessageText.h"

#include "ascii/Ascii.h"
#include "domain/base/Base64.h"

#include <algorithm>
#include <vector>

namespace korvane {

namespace {

using platform::ascii::Lowered;

// Walk returns as soon as depth exceeds this, so parts at depths 0 through 8 are processed and
// deeper ones are dropped silently.
constexpr int MaxDepth = 8; // multiparts inside multiparts

// Gives 0 to 15 for a hex digit of either case and -1 for anything else; for example 'b' is
// upper-cased to 'B', giving 11. Callers test for a non-negative result before using it.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = platform::ascii::ToUpper(c);
    return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// Both fields are views into the text passed to SplitPart, so that text must outlive the Part.
struct Part {
    std::string_view headers; // unparsed, lines ended by CR LF
    std::string_view body;
};

// Example: "A: b\r\n\r\nhi" finds the blank line at 4, giving headers "A: b\r\n" (the last line
// keeps its CR LF so HeaderValue sees every line ended) and body "hi". Without a blank line the
// whole text counts as headers and the body is empty.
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
    // After the last line, at lands past the end and the loop stops.
    while (at < headers.size()) {
        std::size_t end = headers.find("\r\n", at);
        if (end == std::string_view::npos)
            end = headers.size();
        const std::string_view line = headers.substr(at, end - at);
        at = end + 2;
        // A line starting with a blank continues the previous field; it is appended with its
        // leading blank, and its CR LF is dropped.
        if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
            if (inside)
                value += line;
            continue;
        }
        // Only the first field with the name is read; the next unfolded line ends it.
        if (inside)
            break;
        const std::size_t colon = line.find(':');
        // Only the field name is lowered, so callers must pass the name in lower case.
        if (colon != std::string_view::npos && Lowered(line.substr(0, colon)) == name) {
            inside = true;
            value = line.substr(colon + 1);
        }
    }
    // Leading blanks are trimmed, trailing ones kept.
    const std::size_t first = value.find_first_not_of(" \t");
    return first == std::string::npos ? std::string() : value.substr(first);
}

// A parameter of a structured header value ("boundary" of Content-Type), quotes removed.
std::string Parameter(const std::string& value, std::string_view name)
{
    // Positions found in the lowered copy index the original value as well, so the returned
    // parameter keeps its case. The name must be passed in lower case.
    const std::string lower = Lowered(value);
    std::size_t at = 0;
    while ((at = lower.find(name, at)) != std::string::npos) {
        // The match must start the value or follow ';', a space or a tab, so "xboundary=" is not
        // taken for "boundary".
        const bool starts = at == 0 || lower[at - 1] == ';' || lower[at - 1] == ' ' || lower[at - 1] == '\t';
        std::size_t after = at + name.size();
        while (after < lower.size() && lower[after] == ' ')
            ++after;
        if (starts && after < lower.size() && lower[after] == '=') {
            std::size_t start = after + 1;
            while (start < value.size() && value[start] == ' ')
                ++start;
            // Example: `multipart/mixed; boundary="AbC"` gives AbC. An unclosed quote takes the
            // rest of the value.
            if (start < value.size() && value[start] == '"') {
                const std::size_t close = value.find('"', start + 1);
                return value.substr(start + 1, close == std::string::npos ? std::string::npos : close - start - 1);
            }
            const std::size_t end = value.find_first_of("; \t", start);
            return value.substr(start, end == std::string::npos ? std::string::npos : end - start);
        }
        // A match that was not a parameter is skipped and the search resumes past it.
        at = after;
    }
    return {};
}

// The parts of a multipart body: what lies between lines that begin with the delimiter
// ("--" and the boundary), up to the closing delimiter.
std::vector<std::string_view> MultipartParts(std::string_view text, const std::string& delimiter)
{
    // The first pass records the offset of each line that begins with the delimiter and stops at
    // the closing one (delimiter followed by "--"). The `<=` also checks a last line that has no
    // CR LF.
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
    std::vector<std::string_view> parts;
    // Each part runs from the CR LF ending one delimiter line to the CR LF before the next one.
    // Example: "--b\r\nX\r\n--b--" gives starts 0 and 8, from 3, to 6, and the part "X". A
    // preamble, an epilogue and text after a last unclosed delimiter give no part.
    for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
        const std::size_t from = text.find("\r\n", starts[i]);
        if (from == std::string_view::npos || from + 2 > starts[i + 1])
            continue;
        // The CR LF before a delimiter line belongs to the delimiter, not to the part.
        const std::size_t to = starts[i + 1] >= 2 ? starts[i + 1] - 2 : starts[i + 1];
        parts.push_back(text.substr(from + 2, to > from + 2 ? to - from - 2 : 0));
    }
    return parts;
}

// A part's body as its transfer encoding leaves it.
std::string DecodedBody(const Part& part)
{
    // The match is by prefix without case. Any other encoding, or none, leaves the body as it is.
    const std::string encoding = Lowered(HeaderValue(part.headers, "content-transfer-encoding"));
    if (encoding.starts_with("base64"))
        return DecodeBase64Text(part.body);
    if (encoding.starts_with("quoted-printable"))
        return DecodeQuotedPrintable(part.body);
    return std::string(part.body);
}

// The walk over a message's parts: multiparts are gone through (at most MaxDepth deep), every
// other part goes to the visitor with its type in lower case. A message/rfc822 part is walked in
// turn when the visitor says so.
class PartWalker {
public:
    virtual ~PartWalker() = default;

    void Walk(std::string_view partText, int depth)
    {
        // Done is checked on every call, so a collector that is full stops the rest of the walk.
        if (Done() || depth > MaxDepth)
            return;
        const Part part = SplitPart(partText);
        const std::string type = Lowered(HeaderValue(part.headers, "content-type"));
        if (type.starts_with("multipart/")) {
            // A multipart without a boundary yields no parts at all.
            const std::string boundary = Parameter(HeaderValue(part.headers, "content-type"), "boundary");
            if (!boundary.empty())
                for (const std::string_view inner : MultipartParts(part.body, "--" + boundary))
                    Walk(inner, depth + 1);
            return;
        }
        // When EntersMessage says no, the part falls through to Visit like any other.
        if (type.starts_with("message/rfc822") && EntersMessage(part, depth)) {
            // The attached body is walked as a whole message, with its own headers.
            Walk(part.body, depth + 1);
            return;
        }
        Visit(part, type);
    }

protected:
    // By default the walk never stops early.
    virtual bool Done() const { return false; }
    // True to walk the attached message's own parts.
    virtual bool EntersMessage(const Part& part, int depth) = 0;
    virtual void Visit(const Part& part, const std::string& type) = 0;
};

// The messages attached whole (message/rfc822) anywhere in a message's multiparts.
class AttachmentCollector : public PartWalker {
public:
    // Decoded bodies in the order the walk meets them.
    std::vector<std::string> messages;

private:
    bool EntersMessage(const Part& part, int depth) override
    {
        // The message itself is no attachment, nor what an attached message holds.
        if (depth > 0)
            messages.push_back(DecodedBody(part));
        return false;
    }
    void Visit(const Part&, const std::string&) override {}
};

// Collects the decoded text parts of a message, one after another, until bound_ bytes are held.
class TextCollector : public PartWalker {
public:
    explicit TextCollector(std::size_t bound) : bound_(bound) {}

    std::string body;

private:
    // Walk checks this before each part, so once the bound is reached, no further part is decoded.
    bool Done() const override { return body.size() >= bound_; }
    // Attached messages are walked too, so their text counts toward the body.
    bool EntersMessage(const Part&, int) override { return true; }

    void Visit(const Part& part, const std::string& type) override
    {
        // A part without a Content-Type is taken as text.
        if (!type.empty() && !type.starts_with("text/"))
            return;
        const std::string text = DecodedBody(part);
        // Visit runs only when Done was false, so the subtraction cannot wrap. Example: with a
        // bound of 10 and 7 bytes held, 3 bytes of a 5-byte text are appended.
        body.append(std::string_view(text).substr(0, bound_ - body.size()));
    }

    std::size_t bound_;
};

} // namespace

// With underscoreIsBlank (the Q encoding of headers), '_' becomes a space.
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
            // An '=' not followed by a line end or two hex digits is kept as it is.
            bytes += c;
        }
    }
    return bytes;
}

// Each word is found as "=?", the '?' ending the charset, the '?' ending the encoding letter, then
// "?=". The charset is ignored and only bytes are decoded. Example: "=?utf-8?Q?a_b?=
// =?utf-8?B?Yw==?=" gives "a bc".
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
        // The encoding field must be exactly one character. Otherwise, or if a word is
        // unterminated, the rest of the header is copied unchanged and decoding ends.
        if (end == std::string_view::npos || encodingEnd != charsetEnd + 2) {
            decoded.append(header.substr(at));
            break;
        }
        const std::string_view between = header.substr(at, start - at);
        // Blanks between two encoded words are not part of the text.
        if (!(lastWasEncoded && between.find_first_not_of(" \t\r\n") == std::string_view::npos))
            decoded.append(between);
        // The encoding letter is matched without case.
        const char encoding = platform::ascii::ToUpper(header[charsetEnd + 1]);
        const std::string_view payload = header.substr(encodingEnd + 1, end - encodingEnd - 1);
        if (encoding == 'B')
            decoded += DecodeBase64Text(payload);
        else if (encoding == 'Q')
            decoded += DecodeQuotedPrintable(payload, true);
        else
            decoded.append(header.substr(start, end + 2 - start));
        // A word with an unknown encoding is copied whole, yet it still counts as encoded for
        // dropping the blanks that follow it.
        lastWasEncoded = true;
        at = end + 2;
    }
    return decoded;
}

// Each line keeps its CR LF, and one leading dot is removed ("..x" becomes ".x"). The bound is
// checked before each line and a line is appended whole, so the result can exceed the bound by
// part of a line. A last line without CR LF is taken as it is.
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

std::vector<std::string> AttachedMessages(std::string_view message)
{
    AttachmentCollector collector;
    // The walk starts at depth 0, so a message/rfc822 type on the message itself is not collected.
    collector.Walk(message, 0);
    return std::move(collector.messages);
}

MessageText ReadMessageText(std::string_view wire, std::size_t bound)
{
    // The unstuffed copy may run 64 KiB past the bound, leaving room for headers and MIME lines
    // that do not count toward the body; TextCollector cuts the body itself to the bound.
    const std::string text = Unstuffed(wire, bound + 64 * 1024);
    MessageText result;
    // Only the top-level headers are read, and only the first Subject field.
    result.subject = DecodeEncodedWords(HeaderValue(SplitPart(text).headers, "subject"));
    TextCollector collector(bound);
    collector.Walk(text, 0);
    result.body = std::move(collector.body);
    return result;
}

} // namespace korvane
