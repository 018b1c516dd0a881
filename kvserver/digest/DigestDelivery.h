#pragma once
// Sends a digest to the mail server the way the salvage and the relay do: MailServerName on port
// 25 (through the port map), HELO, AUTH LOGIN when UserName is set.
#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kvserver {

struct DigestRoute {
    in_addr ownAddress{}; // where this service listens: never mail itself
    std::uint16_t ownPort = 0;
    std::string hostName; // said in HELO
};

// Whether the mail server took the mail for at least one recipient; `failure` says why not, or
// which recipients it refused. `mail` is the whole message, lines ended by CR LF.
bool DeliverDigest(const DigestRoute& route, const std::string& from, const std::vector<std::string>& to,
                   const std::string& mail, std::string& failure);

} // namespace kvserver
