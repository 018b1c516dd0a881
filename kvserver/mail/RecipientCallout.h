#pragma once
// RCPT answered only after the mail server has been asked about the recipient (a callout: its own
// RCPT TO from the null sender), so that mail for unknown users is refused at the door and no
// bounce ever goes to a forged sender. Answers are remembered for the cache time; a mail server
// that cannot be reached, or answers 4xx, makes the reply 451 and is not remembered. The answers
// kept are bounded in number and age, so that random recipients cannot grow them.
#include "mail/SmtpReplies.h"

#include <chrono>
#include <cstddef>
#include <list>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <string>

namespace kvserver {

class RecipientCallout {
public:
    RecipientCallout(std::chrono::seconds cacheTime, std::string hostName, in_addr ownAddress, std::uint16_t ownPort,
                     std::size_t cacheEntries = 10000)
        : cacheTime_(cacheTime), hostName_(std::move(hostName)), ownAddress_(ownAddress), ownPort_(ownPort), cacheEntries_(cacheEntries) {}

    // The RCPT reply: hosted domains only, then the mail server's word.
    SmtpReply Reply(const std::string& recipient);
    // Whether Reply would answer without asking the mail server: a domain not hosted, or an
    // answer still kept.
    bool Knows(const std::string& recipient);
    // How many answers are kept now.
    std::size_t Kept();

private:
    enum class Answer { Known, Unknown, Unreachable };
    using Clock = std::chrono::steady_clock;
    Answer Ask(const std::string& recipient);
    void Remember(const std::string& key, Answer answer, Clock::time_point now);

    std::chrono::seconds cacheTime_;
    std::string hostName_;
    in_addr ownAddress_;
    std::uint16_t ownPort_;
    std::size_t cacheEntries_;
    std::mutex guard_;
    struct Entry {
        Answer answer;
        Clock::time_point until;
        std::list<std::string>::iterator age; // its place in age_
    };
    std::map<std::string, Entry> cache_; // by the address in lower case
    // The keys oldest first: with one cache time for all, also the first to expire.
    std::list<std::string> age_;
};

} // namespace kvserver
