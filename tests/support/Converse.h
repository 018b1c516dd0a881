#pragma once
// One whole conversation with a server on a loopback port, for the tests of line protocols: the
// bytes are sent at once (pipelined), and everything the server says is read until it closes.
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// Everything received, the greeting first ("(no connection)" when none could be made).
std::string Converse(std::uint16_t port, const std::string& bytes);

// The same, split into lines without their CR LF.
std::vector<std::string> ConverseLines(std::uint16_t port, const std::string& bytes);

} // namespace testsupport
