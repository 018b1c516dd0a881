#pragma once
// A quarantined message file in its three parts: the envelope (the mail commands up to and
// including DATA), the message's header lines, and the body after the first empty line.
#include <string>

namespace korvane::web {

struct MessageParts {
    std::string envelope;
    std::string headers;
    std::string body;
};

MessageParts SplitMessage(const std::string& text);

} // namespace korvane::web
