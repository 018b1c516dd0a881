#pragma once
// One HTTP/1.1 exchange over a Unix socket, through libcurl. The socket is opened by descriptor
// without following a link and reached through /proc/self/fd, so what the path's last name is
// made to point at never gets the request.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::scanner {

enum class Transport;

struct HttpAnswer {
    Transport transport;
    std::string problem; // the transport's failure
    long status = 0;
    std::string body;
};

// `headers` as "Name: value"; a body makes it a POST, none a GET. Answers longer than
// `largestBody` count as bad.
HttpAnswer ExchangeOverUnixSocket(const std::filesystem::path& socket, std::string_view target,
                                  const std::vector<std::string>& headers, std::string_view body, bool post,
                                  std::chrono::milliseconds limit, std::size_t largestBody);

} // namespace korvane::scanner
