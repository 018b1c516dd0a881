/*
 * Reads and appends files through File in text mode, with SplitTextLines doing the line-end work
 * for reading and ToTextMode for writing.
 */
#include "files/TextFiles.h"

#include "files/File.h"

namespace platform::files {

std::vector<std::string> SplitTextLines(std::string_view text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    // The loop stops at the text's end, so a final "\n" adds no empty line: "a\r\nb\n" gives "a"
    // and "b"; "a\n\nb" gives "a", "" and "b".
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
        if (end == std::string_view::npos)
            end = text.size();
        else if (end > start && text[end - 1] == '\r')
            --end;
        lines.emplace_back(text.substr(start, end - start));
        start = next;
    }
    return lines;
}

ErrorCode ReadWholeFile(std::string_view windowsPath, std::string& contents)
{
    File file;
    if (const ErrorCode code =
            File::Open(windowsPath, FileAccess::Read, FileShare::ReadWrite, FileDisposition::OpenExisting, file);
        code != err::Success)
        return code;
    return file.ReadToEnd(contents);
}

ErrorCode ReadTextLines(std::string_view windowsPath, std::vector<std::string>& lines)
{
    std::string contents;
    if (const ErrorCode code = ReadWholeFile(windowsPath, contents); code != err::Success)
        return code;
    lines = SplitTextLines(contents);
    return err::Success;
}

std::string ToTextMode(std::string_view text)
{
    std::string converted;
    // Room for one added CR per sixteen bytes; more line ends only make the string grow.
    converted.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        // Every LF gets a CR, even one that already follows a CR: "\r\n" becomes "\r\r\n".
        if (c == '\n')
            converted += '\r';
        converted += c;
    }
    return converted;
}

ErrorCode AppendText(std::string_view windowsPath, std::string_view text)
{
    File file;
    if (const ErrorCode code =
            File::Open(windowsPath, FileAccess::Write, FileShare::ReadWrite, FileDisposition::AppendAlways, file);
        code != err::Success)
        return code;
    // The whole converted text goes out in one Write call.
    return file.Write(ToTextMode(text));
}

} // namespace platform::files
