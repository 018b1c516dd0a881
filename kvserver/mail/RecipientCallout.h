#pragma once
// RCPT answered only after the mail server has been asked about the recipient (a callout: its own
// RCPT TO from the null sender), so that mail for unknown users is refused at the door and no
// bounce ever goes to a forged sender. Answers are remembered for the cache time; a mail server
// that cannot be reached, or answers 4xx, makes the reply 451 and is not remembered.
#include "mail/SmtpReplies.h"

#include <chrono>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <string>

namespace kvserver {

class RecipientCallout {
public:
    RecipientCallout(std::chrono::seconds cacheTime, std::string hostName, in_addr ownAddress, std::uint16_t ownPort)
        : cacheTime_(cacheTime), hostName_(std::move(hostName)), ownAddress_(ownAddress), ownPort_(ownPort) {}

    // The RCPT reply: hosted domains only, then the mail server's word.
    SmtpReply Reply(const std::string& recipient);
    // Whether Reply would answer without asking the mail server: a domain not hosted, or an
    // answer still kept.
    bool Knows(const std::string& recipient);

private:
    enum class Answer { Known, Unknown, Unreachable };
    Answer Ask(const std::string& recipient);

    std::chrono::seconds cacheTime_;
    std::string hostName_;
    in_addr ownAddress_;
    std::uint16_t ownPort_;
    std::mutex guard_;
    std::map<std::string, std::pair<Answer, std::chrono::steady_clock::time_point>> cache_;
};

} // namespace kvserver
