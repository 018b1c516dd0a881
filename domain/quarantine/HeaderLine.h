#pragma once
// Header lines: five length-prefixed fields (sender, address, subject, message id, date) built
// from the head of a message file and its time stamp.
#include "files/File.h"
#include "files/HeldFiles.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace korvane {

struct MessageHead {
    std::string sender;
    std::string subject;
};

// Reads the "MAIL FROM" and "SUBJECT" lines of a message head, line by line up to its last CR LF.
MessageHead ScanMessageHead(std::string_view head);

// The most of a message file that a header line looks at.
inline constexpr std::size_t MessageHeadBytes = 3069;

// The sender and subject that a header line shows for a message file that begins with
// `firstBytes` (only the first MessageHeadBytes count): the head read in pieces, scanned, and a
// long subject cut, as a header line does it.
MessageHead HeaderFieldsOf(std::string_view firstBytes);

// The date field: local time as "%m/%d/%y %I:%M %p".
std::string FormatHeaderDate(std::chrono::system_clock::time_point time);

// "%03d%s" five times.
std::string FormatHeaderLine(std::string_view sender, std::string_view address, std::string_view subject,
                             std::string_view messageId, std::string_view date);

// The address folder that holds a message file below `accountFolder`; empty for a file directly
// in the account folder, as the administrator's messages are.
std::string AddressOf(std::string_view path, std::string_view accountFolder);

// The header line of a message file; empty when the file cannot be opened with all other access
// denied (missing, or still being written).
std::string BuildHeaderLine(const std::string& path, const std::string& accountFolder);

// Header lines of many message files in a row, appended to one text. The folder of the last file
// stays open, so that each file is looked at by name; a file whose identity (HeaderCache.h) is
// unchanged since its line was built is not read, and is opened (the check that no one else holds
// it) only when the kernel's lock table, read once per builder, lists a lock on its inode.
class HeaderLineBuilder {
public:
    explicit HeaderLineBuilder(std::string accountFolder) : accountFolder_(std::move(accountFolder)) {}
    // False, with nothing appended, when the file cannot be opened with all other access denied.
    bool Append(std::string& lines, const std::string& path);

private:
    void HoldFolderOf(std::string_view folder);
    const platform::files::HeldFiles& Held();

    std::string accountFolder_;
    std::string folder_; // the folder held open, as the paths spell it
    platform::files::FolderHandle handle_;
    std::optional<platform::files::HeldFiles> held_; // read at the first file the cache knows
    bool lookFirst_ = true; // cleared by a miss: with a cold cache the look before the open is lost
};

} // namespace korvane
