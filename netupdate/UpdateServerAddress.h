#pragma once
#include <optional>
#include <string>

namespace netupdate {

// Where the version document of a product is asked for. A bare "host" or "host:port" means HTTPS;
// an explicit "http://" address is taken as the administrator's choice of plain HTTP. Anything
// with a path, a user or a character that has no place in a host name is refused.
std::optional<std::string> VersionDocumentAddress(const std::string& updateServer, const std::string& product);

} // namespace netupdate
