#pragma once
#include <string>
#include <string_view>

namespace korvane {

// MIME Base64 (RFC 2045): the standard alphabet, "=" padding, and a CR LF after every run of 76
// characters that encodes 57 whole bytes.
std::string EncodeBase64(std::string_view bytes);

} // namespace korvane
