#pragma once
// One whole conversation with a server on a loopback port, for the tests of line protocols: the
// bytes are sent at once (pipelined), and everything the server says is read until it closes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// Everything received, the greeting first ("(no connection)" when none could be made).
std::string Converse(std::uint16_t port, const std::string& bytes);

// The same, split into lines without their CR LF.
std::vector<std::string> ConverseLines(std::uint16_t port, const std::string& bytes);

// A client that reads nothing, on a connected socket (made non-blocking): sends `units` again
// and again as long as the socket takes more within two seconds, up to `ceiling` bytes, and says
// how many bytes it got in.
std::size_t SendWithoutReading(int descriptor, const std::string& units, std::size_t ceiling);

// Whether the peer ended the connection within 30 s, seen without reading what it sent.
bool EndedWithoutReading(int descriptor);

} // namespace testsupport
