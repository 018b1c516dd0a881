#pragma once
// The one form of a message on disk, in the quarantine and in the spool alike: "MAIL FROM:<sender>",
// a "RCPT TO:<recipient>" line per recipient and "DATA", each ending in CR LF and without
// parameters, then the message in the form it travelled (dot-stuffing kept, without the final
// "." line). The salvage sends such a file on as it stands.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kvserver {

struct MessageFile {
    std::string sender;
    std::vector<std::string> recipients;
    std::string wireData;
};

std::string MessageFileText(const std::string& sender, const std::vector<std::string>& recipients, const std::string& wireData);

// A batch holds messages kept together under one flush. Each record is a header line
// "<id> <length>\n" (the id in letters and digits, the length in decimal bytes) followed by that
// many bytes: the message in the form above. Records follow each other without a separator.
std::string BatchRecordHeader(const std::string& id, std::uint64_t length);

struct BatchRecord {
    std::string id;
    std::uint64_t offset = 0; // where the message begins, after its header
    std::uint64_t length = 0;
};
struct BatchIndex {
    std::vector<BatchRecord> records; // those that are whole, in order
    bool whole = false;               // false when the file cannot be read or ends amid a record
};
// The records of a batch file, found by reading their headers only.
BatchIndex ReadBatchIndex(const std::filesystem::path& path);

// `length` bytes from `offset` of a file; nothing when fewer are there.
std::optional<std::string> ReadFileRange(const std::filesystem::path& path, std::uint64_t offset, std::uint64_t length);

// Nothing when the head is not in that form.
std::optional<MessageFile> ParseMessageFile(const std::string& text);

// An id no other message of this service has had: the time, a random part and a counter, in hex.
std::string NewMailId();
// Letters and digits only, as NewMailId makes them: safe in a file name and a batch header.
bool IsMailId(const std::string& id);

} // namespace kvserver
