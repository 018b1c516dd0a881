#pragma once
// Replays a quarantined message to the mail server over SMTP: the mail commands the file begins
// with, then the message itself.
#include <string>

namespace korvane {

inline constexpr std::uint16_t SmtpPort = 25;

struct SmtpAccount {
    std::string host;
    std::string userName; // AUTH LOGIN when not empty
    std::string password;
};

enum class DeliveryOutcome {
    Delivered,       // the server accepted the message (2xx after the final dot)
    NoConnection,
    AuthRefused,
    FileUnreadable,
    NoDataLine,      // the file ends before its DATA line
    DataRefused,     // the server did not answer DATA with 354: nothing of the message was sent
    Rejected,        // the server did not accept the message
};

const char* DescribeOutcome(DeliveryOutcome outcome);

DeliveryOutcome DeliverMessage(const SmtpAccount& account, const std::string& messagePath);

} // namespace korvane
