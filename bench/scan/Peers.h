#pragma once
// The filters a user would pick instead, each trained on the same half and run as this bench's
// children: Debian's SpamAssassin (spamd, Bayes taught with sa-learn, local tests only) and
// bogofilter.
#include "ScanCorpus.h"

#include <filesystem>
#include <memory>
#include <vector>

namespace scanbench {

class ServerChild;

// The messages laid out as files, one folder per class, as sa-learn and bogofilter take them.
struct MessageFiles {
    MessageFiles(const std::filesystem::path& folder, const std::vector<const Message*>& messages);
    std::vector<std::filesystem::path> spam, ham, all;
};

class SpamAssassinPeer {
public:
    explicit SpamAssassinPeer(const std::filesystem::path& folder);
    ~SpamAssassinPeer();
    SpamAssassinPeer(const SpamAssassinPeer&) = delete;
    SpamAssassinPeer& operator=(const SpamAssassinPeer&) = delete;

    void Learn(const MessageFiles& training) const;
    void Start();
    // Whether spamd calls each message spam, asked at `concurrency` connections at once; an
    // unanswered message counts as not caught and is counted in `failures`.
    std::vector<bool> Caught(const std::vector<const Message*>& messages, int concurrency, std::size_t& failures) const;

private:
    std::vector<std::string> Command(const std::string& program) const;

    std::filesystem::path folder_;
    std::unique_ptr<ServerChild> spamd_;
};

class BogofilterPeer {
public:
    explicit BogofilterPeer(const std::filesystem::path& folder);
    void Learn(const MessageFiles& training) const;
    // Whether bogofilter calls each file spam ("S"; "unsure" is not caught).
    std::vector<bool> Caught(const std::vector<std::filesystem::path>& files) const;

private:
    std::filesystem::path folder_;
};

} // namespace scanbench
