#pragma once
#include <cstdint>
#include <string>

namespace korvane {

inline constexpr std::uint16_t Pop3Port = 110;

// Login's result codes.
namespace signIn {
inline constexpr std::int16_t Accepted = 1;
inline constexpr std::int16_t Refused = 0;
inline constexpr std::int16_t NoSocket = -1;
inline constexpr std::int16_t Unreachable = -2;
} // namespace signIn

// Checks a user id and password with USER and PASS against a POP3 server; always ends with QUIT
// once the server has greeted. The password never reaches the log.
std::int16_t CheckPop3Password(const std::string& host, const std::string& userId, const std::string& password);

} // namespace korvane
