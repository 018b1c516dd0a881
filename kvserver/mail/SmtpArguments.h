#pragma once
// An SMTP command line read once: its verb and argument, and the argument of MAIL ("FROM:<address>
// SIZE=n BODY=8BITMIME") or RCPT ("TO:<address>") as the address or the reply that refuses it. The
// conversation and its look ahead (whether an RCPT may wait for the mail server) read a line alike.
#include "mail/SmtpReplies.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kvserver {

struct CommandLine {
    std::string_view verb;
    std::string_view argument; // without the blanks around it
};

// Split at the first blank.
CommandLine SplitCommandLine(std::string_view line);

struct PathArgument {
    std::string address;              // without the angle brackets; empty for the null sender
    std::optional<SmtpReply> refusal; // why the argument is refused, if it is
};

// MAIL's argument: a plausible address or the null sender, SIZE within `messageBytes`, BODY.
PathArgument ParseMailArgument(std::string_view argument, std::size_t messageBytes);
// RCPT's argument: a plausible address and no parameters.
PathArgument ParseRcptArgument(std::string_view argument);

// Whether the local part of an address holds a source route of the older kinds (% or !), which a
// mail server that honours them relays to the host they name.
bool HasSourceRoute(std::string_view address);

} // namespace kvserver
