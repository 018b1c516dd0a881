#pragma once
#include "domain/signin/SignIn.h"

#include <cstdint>
#include <string>

namespace korvane {

inline constexpr std::uint16_t Pop3Port = 110;

// Checks a user id and password with USER and PASS against a POP3 server; always ends with QUIT
// once the server has greeted. The password never reaches the log.
std::int16_t CheckPop3Password(const std::string& host, const std::string& userId, const std::string& password);

} // namespace korvane
