#pragma once
// The one form of a message on disk, in the quarantine and in the spool alike: "MAIL FROM:<sender>",
// a "RCPT TO:<recipient>" line per recipient and "DATA", each ending in CR LF and without
// parameters, then the message in the form it travelled (dot-stuffing kept, without the final
// "." line). The salvage sends such a file on as it stands.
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

// Writes the whole text to a file just opened and flushes it to disk; false when either fails.
bool WriteMessageFile(int fd, const std::string& text);

// Nothing when the head is not in that form.
std::optional<MessageFile> ParseMessageFile(const std::string& text);

// An id no other message of this service has had: the time, a random part and a counter, in hex.
std::string NewMailId();

} // namespace kvserver
