/*
 * Turns messages into and out of their on-disk text form and indexes batch files. MessageFileText
 * builds the head that ParseMessageFile reads back, and BatchRecordHeader writes the line that
 * ReadBatchIndex parses. ReadFileRange then fetches one record's bytes by the offset and length
 * the index found. NewMailId makes ids of the kind that IsMailId and the header parser accept, and
 * its counter is the only state kept here.
 */
#include "mail/MessageFile.h"

#include "system/System.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <unistd.h>

namespace kvserver {

std::string MessageFileText(const std::string& sender, const std::vector<std::string>& recipients, const std::string& wireData)
{
    // The address goes between the brackets as given; ParseMessageFile takes the text between "<"
    // and the final ">" back out.
    std::string text = "MAIL FROM:<" + sender + ">\r\n";
    for (const std::string& recipient : recipients)
        text += "RCPT TO:<" + recipient + ">\r\n";
    // wireData follows "DATA\r\n" unchanged, so the parser can take everything after that line as
    // the message.
    return text + "DATA\r\n" + wireData;
}

std::optional<MessageFile> ParseMessageFile(const std::string& text)
{
    MessageFile message;
    bool sawSender = false;
    std::size_t at = 0;
    for (;;) {
        // A head line with no CR LF after it means the text ends before DATA, so nothing is
        // returned.
        const std::size_t end = text.find("\r\n", at);
        if (end == std::string::npos)
            return std::nullopt;
        const std::string line = text.substr(at, end - at);
        at = end + 2;
        if (line == "DATA")
            break;
        // Only the first MAIL FROM line is taken: 11 is the length of "MAIL FROM:<" and 12 adds
        // the closing ">", so "MAIL FROM:<a@b>" gives "a@b". A second MAIL FROM, or an RCPT before
        // it, falls to the refusal below.
        if (line.starts_with("MAIL FROM:<") && line.ends_with(">") && !sawSender) {
            message.sender = line.substr(11, line.size() - 12);
            sawSender = true;
        }
        else if (sawSender && line.starts_with("RCPT TO:<") && line.ends_with(">"))
            message.recipients.push_back(line.substr(9, line.size() - 10));
        else
            return std::nullopt;
    }
    // At least one recipient is required, while the sender may be empty, since "MAIL FROM:<>"
    // yields an empty string.
    if (message.recipients.empty())
        return std::nullopt;
    message.wireData = text.substr(at);
    return message;
}

std::string NewMailId()
{
    // One counter serves all threads; only its low 16 bits are used, so it repeats every 65536 ids
    // and leaves the time and random part to set those apart.
    static std::atomic<unsigned> counter{0};
    std::uint32_t random = 0;
    // When no random bytes can be had, the process id fills the random part.
    if (!platform::system::FillRandom(&random, sizeof random).Ok())
        random = static_cast<std::uint32_t>(::getpid());
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    char id[40];
    // Ten hex digits of seconds, eight of the random part and four of the counter make 22 letters
    // and digits, which IsMailId accepts.
    std::snprintf(id, sizeof id, "%010llx%08x%04x", static_cast<unsigned long long>(seconds), random, counter++ & 0xffff);
    return id;
}


bool IsMailId(const std::string& id)
{
    // The 64-byte bound and the letters-and-digits rule keep an id usable as a file name and free
    // of the blank that ends the id in a batch header.
    return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isalnum(c); });
}

std::string BatchRecordHeader(const std::string& id, std::uint64_t length) { return id + " " + std::to_string(length) + "\n"; }

namespace {

// "<id> <length>" as a record's header line has them.
std::optional<BatchRecord> ParseRecordHeader(const std::string& line)
{
    const std::size_t space = line.find(' ');
    if (space == std::string::npos)
        return std::nullopt;
    BatchRecord record{line.substr(0, space), 0, 0};
    const std::string digits = line.substr(space + 1);
    // At most 15 digits keeps the value well inside stoull's range, so the call below cannot
    // throw.
    if (!IsMailId(record.id) || digits.empty() || digits.size() > 15 ||
        !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); }))
        return std::nullopt;
    record.length = std::stoull(digits);
    return record;
}

} // namespace

BatchIndex ReadBatchIndex(const std::filesystem::path& path)
{
    BatchIndex index;
    std::error_code error;
    // The size is read once and every record is checked against it, so bytes appended later are
    // not indexed.
    const std::uint64_t size = std::filesystem::file_size(path, error);
    std::ifstream in(path, std::ios::binary);
    if (error || !in)
        return index;
    std::uint64_t at = 0;
    std::string line;
    while (at < size) {
        // getline strips the "\n"; eof being set means the last line had none, a header cut short.
        if (!std::getline(in, line) || in.eof())
            return index; // a header without its end of line
        auto record = ParseRecordHeader(line);
        if (!record)
            return index;
        // The message starts after the header and its newline: a header "abc 50" at 0 puts it at
        // 7.
        record->offset = at + line.size() + 1;
        // The min keeps the subtraction from wrapping when the offset passes the end. With size
        // 100 and offset 7, a length up to 93 fits; 94 returns the records so far with whole still
        // false.
        if (record->length > size - std::min(size, record->offset))
            return index;
        at = record->offset + record->length;
        // Seeking past the message body reads only headers.
        in.seekg(static_cast<std::streamoff>(at));
        index.records.push_back(std::move(*record));
    }
    // whole is set only when the last record ends exactly at the size read above.
    index.whole = true;
    return index;
}

std::optional<std::string> ReadFileRange(const std::filesystem::path& path, std::uint64_t offset, std::uint64_t length)
{
    std::ifstream in(path, std::ios::binary);
    if (!in || !in.seekg(static_cast<std::streamoff>(offset)))
        return std::nullopt;
    // The buffer is sized first; a short read fails the stream and gives nothing rather than a
    // partial string.
    std::string text(length, '\0');
    if (!in.read(text.data(), static_cast<std::streamsize>(length)))
        return std::nullopt;
    return text;
}

} // namespace kvserver
