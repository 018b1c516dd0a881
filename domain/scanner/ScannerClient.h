#pragma once
// The content scanner's client: rspamd's HTTP over its Unix sockets. /checkv2 on the normal worker
// scores a message; the controller's /learnspam and /learnham teach the statistics, /stat tells the
// version and what has been learned. Each call is one short exchange, bounded by its own time limit;
// a transport failure (no scanner, no answer in time) is kept apart from rspamd's own refusals.
// Root talks to sockets in a folder the scanner account writes: the socket itself is opened without
// following a link, so a link planted there leads nowhere.
#include "domain/protocol/CommandFrame.h"
#include "domain/scanner/ScannerSockets.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::scanner {

// How an exchange failed before rspamd had its say.
enum class Transport {
    Answered,    // rspamd answered (whatever it said)
    Unreachable, // no socket, not a socket, or refused
    TimedOut,    // no whole answer within the limit
    BadAnswer,   // an answer that is not what rspamd sends
};

struct CheckRequest {
    std::string message; // as it arrived, dot-stuffing taken off, lines ending in CR LF
    std::string clientAddress; // the SMTP client's address, "192.0.2.1"
    std::string helo;
    std::string hostname; // the client's name from reverse DNS; empty when unknown
    std::string sender;   // the envelope sender; empty for the null sender
    std::vector<std::string> recipients;
    std::string queueId;  // the message's id in our logs
    std::chrono::milliseconds limit{10000};
};

struct ScannerSymbol {
    std::string name;
    double score = 0;
    std::string description;
    std::vector<std::string> options;
};

struct CheckOutcome {
    Transport transport = Transport::Unreachable;
    std::string problem; // why there is no verdict, for the log
    double score = 0;
    // rspamd's suggestion: "no action", "greylist", "add header", "rewrite subject", "soft reject",
    // "reject".
    std::string action;
    std::vector<ScannerSymbol> symbols; // highest score first, then by name

    bool Answered() const { return transport == Transport::Answered; }
};

enum class LearnResult {
    Learned,
    AlreadyLearned, // rspamd had learned this message as this class: no failure
    NothingToLearn, // rspamd took it but learned nothing (too few words, say); `problem` says why
    Failed,
};

struct LearnOutcome {
    Transport transport = Transport::Unreachable;
    LearnResult result = LearnResult::Failed;
    std::string problem;
};

struct ScannerStatistics {
    Transport transport = Transport::Unreachable;
    std::string problem;
    std::string version;
    std::uint64_t scanned = 0;
    // Messages the statistics have learned, as rspamd counts them (it looks again every half
    // minute or so, and at its start).
    std::uint64_t learnedSpam = 0;
    std::uint64_t learnedGood = 0;
};

class ScannerClient {
public:
    explicit ScannerClient(ScannerSockets sockets = ScannerSockets::OfPrefix()) : sockets_(std::move(sockets)) {}

    CheckOutcome Check(const CheckRequest& request) const;
    // `message` as for a check.
    LearnOutcome Learn(Lesson lesson, std::string_view message, std::chrono::milliseconds limit) const;
    ScannerStatistics Statistics(std::chrono::milliseconds limit) const;

private:
    ScannerSockets sockets_;
};

// "Unreachable" and the like, for log lines.
const char* DescribeTransport(Transport transport);

} // namespace korvane::scanner
