/*
 * Builds header lines for quarantined message files. Each file's head is scanned for its MAIL FROM
 * and SUBJECT lines. Sender, cut subject and the formatted write time are packed into one string,
 * with the sender and subject lengths marking the boundaries. HeaderLineBuilder keeps the last
 * folder open and looks up the identity cache before reading anything. It opens the file with all
 * other access denied, reads and packs the head, and stores it only once the file has settled.
 * Each line is then appended as five length-prefixed fields, with the address and message id taken
 * from the path.
 */
#include "domain/quarantine/HeaderLine.h"

#include "ascii/Ascii.h"
#include "domain/base/WhiteSpace.h"
#include "domain/quarantine/internal/HeaderCache.h"
#include "domain/quarantine/internal/MessageFile.h"
#include "domain/quarantine/QuarantineLayout.h"
#include "files/PathTranslation.h"

#include <charconv>
#include <ctime>

namespace korvane {

namespace {

// A subject of 200 characters or more is cut to 200 and gets "..." added, so an exactly
// 200-character subject becomes 203.
constexpr std::size_t LongestSubject = 200;
constexpr std::string_view Ellipsis = "...";


// Returns the whole line when there is no colon; "Subject: Hi" gives " Hi", keeping the blank.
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

// Writes the length with at least three digits, padded from the zeros already in the buffer: size
// 7 gives "007", size 0 gives "000", and size 1234 gives "1234".
void AppendField(std::string& line, std::string_view field)
{
    char length[24] = {'0', '0', '0'};
    // "%03zu": at least three digits.
    char digits[20];
    const auto end = std::to_chars(digits, digits + sizeof digits, field.size()).ptr;
    const auto count = static_cast<std::size_t>(end - digits);
    const std::size_t pad = count < 3 ? 3 - count : 0;
    std::copy(digits, end, length + pad);
    line.append(length, pad + count);
    line += field;
}

void AppendLine(std::string& lines, std::string_view sender, std::string_view address, std::string_view subject,
                std::string_view messageId, std::string_view date)
{
    for (std::string_view field : {sender, address, subject, messageId, date})
        AppendField(lines, field);
}

std::string_view AddressViewOf(std::string_view path, std::string_view accountFolder)
{
    if (path.size() <= accountFolder.size() + 1 || path.substr(0, accountFolder.size()) != accountFolder ||
        path[accountFolder.size()] != '\\')
        return {};
    const std::string_view inside = path.substr(accountFolder.size() + 1);
    const std::size_t slash = inside.find_last_of('\\');
    return slash == std::string_view::npos ? std::string_view() : inside.substr(0, slash);
}

std::int64_t SecondsNow()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void CutLongSubject(MessageHead& found)
{
    if (found.subject.size() >= LongestSubject)
        found.subject = found.subject.substr(0, LongestSubject) + std::string(Ellipsis);
}

// Packs what a message head gives.
void Pack(const std::string& head, std::chrono::system_clock::time_point written, CachedHead& packed)
{
    MessageHead found = ScanMessageHead(head);
    CutLongSubject(found);
    // Sender, subject and date are joined with no separators; the two stored lengths split them
    // apart again, and the date is whatever follows.
    packed.text.assign(found.sender);
    packed.text += found.subject;
    packed.text += FormatHeaderDate(written);
    packed.senderLength = found.sender.size();
    packed.subjectLength = found.subject.size();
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
        // Drops any stray CR or LF left inside the line.
        std::erase_if(line, [](char c) { return c == '\r' || c == '\n'; });
        if (platform::ascii::StartsWithIgnoringCase(line, "MAIL FROM"))
            found.sender = TrimWhiteSpace(WithoutAngleBrackets(AfterFirstColon(line)));
        else if (platform::ascii::StartsWithIgnoringCase(line, "SUBJECT"))
            found.subject = AfterFirstColon(line);
        start = end + 2;
        if (!found.sender.empty() && !found.subject.empty())
            break;
    }
    return found;
}

MessageHead HeaderFieldsOf(std::string_view firstBytes)
{
    std::string head;
    HeadOfFirstBytes(firstBytes, head);
    MessageHead found = ScanMessageHead(head);
    CutLongSubject(found);
    return found;
}

// When localtime_r fails, the date field is empty and is written as "000"; a time of 14:05 shows
// as "02:05 PM".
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
    AppendLine(line, sender, address, subject, messageId, date);
    return line;
}

std::string AddressOf(std::string_view path, std::string_view accountFolder)
{
    // Taken from the path's structure: the folder between the account folder and the file.
    return std::string(AddressViewOf(path, accountFolder));
}

// The folder is compared as spelled, so a different spelling of the same folder reopens it. When
// the open fails the handle stays closed, and Append opens each file by its full path.
void HeaderLineBuilder::HoldFolderOf(std::string_view folder)
{
    if (handle_.IsOpen() && folder == folder_)
        return;
    folder_.assign(folder);
    handle_.Close();
    std::string linuxFolder;
    if (platform::files::ToLinuxPathAsSpelled(folder_, linuxFolder) == platform::err::Success)
        platform::files::FolderHandle::Open(linuxFolder, handle_); // not open: each file by its path
}

// The lock table is read once, so locks taken later are not seen by this builder.
const platform::files::HeldFiles& HeaderLineBuilder::Held()
{
    if (!held_)
        held_ = platform::files::HeldFiles::Now();
    return *held_;
}

bool HeaderLineBuilder::Append(std::string& lines, const std::string& path)
{
    using platform::files::File;
    using platform::files::FileIdentity;
    thread_local CachedHead packed; // its memory serves every line of the thread
    const std::size_t slash = path.find_last_of('\\');
    const std::string name = slash == std::string::npos ? std::string() : path.substr(slash + 1);
    HoldFolderOf(slash == std::string::npos ? std::string_view() : std::string_view(path).substr(0, slash));
    // Reads the thread_local packed head, so it may run only after a hit or Pack has filled it.
    const auto appendPacked = [&] {
        AppendLine(lines, packed.Sender(), AddressViewOf(path, accountFolder_), packed.Subject(), MessageIdIn(path),
                   packed.Date());
    };
    // A file the cache knows is left out when someone else holds it open, as the open that denies
    // all other access would find; where the lock table shows no lock on it, that open would have
    // been admitted, and a look at the file by name is all it takes.
    FileIdentity looked;
    bool lookedAt = false;
    bool found = false;
    // The look by name is tried only after the previous file was a hit.
    if (lookFirst_ && handle_.IsOpen() && File::IdentityIn(handle_, name, looked)) {
        lookedAt = true;
        found = FindCachedHead(looked, packed);
        if (found && !Held().MayBeHeld(looked)) {
            appendPacked();
            return true;
        }
    }
    File file;
    HeadOpen opened = HeadOpen::NotThere;
    // Opening by name in the held folder comes first; only NotThere falls back to the full path. A
    // refusal such as another holder is not retried.
    if (handle_.IsOpen())
        opened = OpenMessageIn(handle_, name, file);
    if (opened == HeadOpen::NotThere)
        opened = OpenMessage(path, file) ? HeadOpen::Opened : HeadOpen::Refused;
    if (opened != HeadOpen::Opened)
        return false;
    const FileIdentity& identity = file.IdentityAtOpen();
    // The open may find a file replaced since the look, with a new identity, so the cache is asked
    // again.
    if (!lookedAt || !(identity == looked)) // asked once per file unless it changed in between
        found = FindCachedHead(identity, packed);
    lookFirst_ = found;
    if (!found) {
        const std::int64_t now = SecondsNow();
        thread_local std::string head;
        ReadMessageHead(file, head);
        Pack(head, file.LastWriteTimeAtOpen(), packed);
        // A recently changed file is packed but not stored, so it is read again next time.
        if (SettledForHeaderCache(identity, now))
            StoreCachedHead(identity, packed);
    }
    // The deny-all open lasts only as long as the read.
    file.Close();
    appendPacked();
    return true;
}

std::string BuildHeaderLine(const std::string& path, const std::string& accountFolder)
{
    std::string line;
    // When Append fails, nothing is appended and the line stays empty.
    HeaderLineBuilder(accountFolder).Append(line, path);
    return line;
}

} // namespace korvane
