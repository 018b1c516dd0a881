#pragma once
// Where a received message goes, recipient by recipient: the verdict for the recipient's account,
// spam into that account's quarantine, good mail into the spool that relays it to the mail
// server. The message is answered 250 only once every copy of it is on disk; the log says per
// message its id, sender, recipients, each verdict and its rule, its size and where it went,
// never its content.
#include "mail/SmtpReplies.h"
#include "mail/SmtpTransaction.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kvserver {

struct GoodMail {
    std::string sender;
    std::vector<std::string> recipients;
    std::string wireData;
    std::string id; // the message's id in the log; the spool keeps it under this name
};

// Keeps good mail for relaying; the spool's id, or nothing when it could not be kept on disk.
using GoodMailSink = std::function<std::optional<std::string>(const GoodMail& mail)>;

// The reply to the final "." of `message`. Without a sink for good mail, a message with a good
// recipient is refused for now (4xx), before anything of it is written.
SmtpReply DeliverMessage(const ReceivedMessage& message, const GoodMailSink& good);

} // namespace kvserver
