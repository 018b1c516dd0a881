#include "domain/quarantine/HeaderLine.h"

#include "domain/base/WhiteSpace.h"
#include "domain/quarantine/internal/MessageFile.h"
#include "domain/quarantine/QuarantineLayout.h"

#include <cstdio>
#include <ctime>

namespace korvane {

namespace {

constexpr std::size_t LongestSubject = 200;
constexpr std::string_view Ellipsis = "...";

bool StartsWithNoCase(std::string_view line, std::string_view prefix)
{
    if (line.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = line[i];
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        if (c != prefix[i])
            return false;
    }
    return true;
}

std::string AfterFirstColon(const std::string& line)
{
    const std::size_t colon = line.find(':');
    return colon == std::string::npos ? line : line.substr(colon + 1);
}

std::string WithoutAngleBrackets(std::string text)
{
    std::erase_if(text, [](char c) { return c == '<' || c == '>'; });
    return text;
}

void AppendField(std::string& line, std::string_view field)
{
    char length[16];
    std::snprintf(length, sizeof length, "%03zu", field.size());
    line += length;
    line += field;
}

} // namespace

MessageHead ScanMessageHead(std::string_view head)
{
    MessageHead found;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = head.find("\r\n", start);
        if (end == std::string_view::npos)
            break; // text after the last CR LF is not looked at
        std::string line(head.substr(start, end - start));
        std::erase_if(line, [](char c) { return c == '\r' || c == '\n'; });
        if (StartsWithNoCase(line, "MAIL FROM"))
            found.sender = TrimWhiteSpace(WithoutAngleBrackets(AfterFirstColon(line)));
        else if (StartsWithNoCase(line, "SUBJECT"))
            found.subject = AfterFirstColon(line);
        start = end + 2;
        if (!found.sender.empty() && !found.subject.empty())
            break;
    }
    return found;
}

std::string FormatHeaderDate(std::chrono::system_clock::time_point time)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    if (!localtime_r(&seconds, &local))
        return {};
    char text[64] = {};
    std::strftime(text, sizeof text, "%m/%d/%y %I:%M %p", &local);
    return text;
}

std::string FormatHeaderLine(std::string_view sender, std::string_view address, std::string_view subject,
                             std::string_view messageId, std::string_view date)
{
    std::string line;
    line.reserve(15 + sender.size() + address.size() + subject.size() + messageId.size() + date.size());
    for (std::string_view field : {sender, address, subject, messageId, date})
        AppendField(line, field);
    return line;
}

std::string AddressOf(std::string_view path, std::string_view accountFolder)
{
    // Taken from the path's structure: the folder between the account folder and the file.
    if (path.size() <= accountFolder.size() + 1 || path.substr(0, accountFolder.size()) != accountFolder ||
        path[accountFolder.size()] != '\\')
        return {};
    const std::string_view inside = path.substr(accountFolder.size() + 1);
    const std::size_t slash = inside.find_last_of('\\');
    return slash == std::string_view::npos ? std::string() : std::string(inside.substr(0, slash));
}

std::string BuildHeaderLine(const std::string& path, const std::string& accountFolder)
{
    std::string head;
    std::chrono::system_clock::time_point written;
    if (!ReadMessageHead(path, head, written))
        return {};
    MessageHead found = ScanMessageHead(head);
    if (found.subject.size() >= LongestSubject)
        found.subject = found.subject.substr(0, LongestSubject) + std::string(Ellipsis);
    return FormatHeaderLine(found.sender, AddressOf(path, accountFolder), found.subject, MessageIdOf(path),
                            FormatHeaderDate(written));
}

} // namespace korvane
