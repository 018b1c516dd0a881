#pragma once
// Base64 (RFC 4648) in the forms the system meets: MIME bodies and SMTP AUTH answers in the
// standard alphabet with "=" padding, and the links of a digest in the URL-safe alphabet without
// padding. Reading a mail is lenient, as a mail reader is; reading a link's token is strict.
#include <optional>
#include <string>
#include <string_view>

namespace korvane {

// MIME (RFC 2045): the standard alphabet, "=" padding, and a CR LF after every run of 76
// characters that encodes 57 whole bytes.
std::string EncodeBase64(std::string_view bytes);
// The same on one line, however long: an answer in an SMTP AUTH dialogue.
std::string EncodeBase64Line(std::string_view bytes);
// What a mail holds: line breaks and other characters outside the alphabet are passed over, the
// first "=" ends the text.
std::string DecodeBase64Text(std::string_view text);

// URL-safe ("-" and "_"), without padding.
std::string EncodeBase64Url(std::string_view bytes);
// Only what EncodeBase64Url makes: the URL-safe alphabet, no padding, no line breaks, and the
// unused bits of the last character zero, so that each value has one spelling. Nothing otherwise.
std::optional<std::string> DecodeBase64Url(std::string_view text);

} // namespace korvane
