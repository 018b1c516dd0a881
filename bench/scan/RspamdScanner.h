#pragma once
// Debian's rspamd with its redis-server, run as this bench's children in a folder of their own:
// Debian's stock rules with the modules that need the outside world off, sockets instead of
// ports, and any number of setting folders (local.d/, override.d/) laid over them. Asked and
// taught over its Unix sockets as the filtering service asks and teaches it.
#include "ScanCorpus.h"

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace scanbench {

class ServerChild;

struct ScanResult {
    bool answered = false;
    double score = 0;
    std::string action;
    std::map<std::string, double> symbols;
    std::string error;
};

enum class LearnOutcome { Learned, AlreadyKnown, Failed };
struct LearnCounts {
    std::size_t learned = 0, known = 0, failed = 0;
};

class RspamdScanner {
public:
    // `offline` holds the local.d files that turn off the modules needing the network;
    // `settings` are laid over it in order; `hsCache` keeps compiled patterns between runs.
    RspamdScanner(const std::filesystem::path& folder, const std::filesystem::path& offline,
                  const std::vector<std::filesystem::path>& settings, const std::filesystem::path& hsCache);
    ~RspamdScanner();
    RspamdScanner(const RspamdScanner&) = delete;
    RspamdScanner& operator=(const RspamdScanner&) = delete;

    // Scans every message at `concurrency` requests at once, in order of the list; `seconds` is
    // the wall time of the whole pass.
    std::vector<ScanResult> CheckAll(const std::vector<const Message*>& messages, int concurrency, double& seconds) const;
    // Teaches every message as its kind says.
    LearnCounts LearnAll(const std::vector<const Message*>& messages, int concurrency) const;

    // Each symbol's group and weight, as the controller lists them.
    std::map<std::string, std::pair<std::string, double>> SymbolGroups() const;

    static ScanResult ParseCheckReply(const std::string& reply);

private:
    std::filesystem::path folder_;
    std::unique_ptr<ServerChild> redis_;
    std::unique_ptr<ServerChild> rspamd_;
};

} // namespace scanbench
