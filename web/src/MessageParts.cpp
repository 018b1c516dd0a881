#include "MessageParts.h"

namespace korvane::web {

namespace {

// The position after the line that reads exactly `line` (with CR LF or LF), or npos.
std::size_t AfterLine(const std::string& text, std::size_t from, const std::string& line, std::size_t* lineStart = nullptr)
{
    std::size_t at = from;
    while (at <= text.size()) {
        auto end = text.find('\n', at);
        const std::size_t stop = end == std::string::npos ? text.size() : end;
        std::string current = text.substr(at, stop - at);
        if (!current.empty() && current.back() == '\r')
            current.pop_back();
        if (current == line && lineStart)
            *lineStart = at;
        if (current == line)
            return end == std::string::npos ? text.size() : end + 1;
        if (end == std::string::npos)
            return std::string::npos;
        at = end + 1;
    }
    return std::string::npos;
}

} // namespace

MessageParts SplitMessage(const std::string& text)
{
    MessageParts parts;
    std::size_t start = 0;
    if (const auto data = AfterLine(text, 0, "DATA"); data != std::string::npos) {
        parts.envelope = text.substr(0, data);
        start = data;
    }
    // The empty line between headers and body belongs to neither.
    std::size_t blankStart = 0;
    if (const auto blank = AfterLine(text, start, "", &blankStart); blank != std::string::npos) {
        parts.headers = text.substr(start, blankStart - start);
        parts.body = text.substr(blank);
    } else {
        parts.headers = text.substr(start);
    }
    return parts;
}

} // namespace korvane::web
