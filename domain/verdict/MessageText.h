#pragma once
// The text of a message as the filters see it: the subject with its RFC 2047 encoded words
// decoded, and the body's text parts (MIME, nested multiparts too) decoded from base64 and
// quoted-printable. Charsets are not converted: the filters match the decoded bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

struct MessageText {
    std::string subject;
    std::string body; // the text parts one after another, at most the bound's bytes
};

inline constexpr std::size_t MessageTextBound = 1024 * 1024;

// `wire` is the message as it travelled in DATA (dot-stuffed, lines ended by CR LF).
MessageText ReadMessageText(std::string_view wire, std::size_t bound = MessageTextBound);

// RFC 2047: "=?charset?B?...?=" and "=?charset?Q?...?=" replaced by their bytes; the blanks
// between two encoded words go.
std::string DecodeEncodedWords(std::string_view header);
std::string DecodeQuotedPrintable(std::string_view text, bool underscoreIsBlank = false);

// The message as its sender wrote it: the dot-stuffing of `wire` taken off (at most `bound` bytes).
std::string Unstuffed(std::string_view wire, std::size_t bound = SIZE_MAX);

// The messages attached whole to `message` (parts of type message/rfc822 inside its multiparts,
// their transfer encoding undone), as a report of missed spam carries them. `message` as sent,
// without dot-stuffing.
std::vector<std::string> AttachedMessages(std::string_view message);

} // namespace korvane
