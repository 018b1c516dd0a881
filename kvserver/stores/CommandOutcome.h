#pragma once
#include <string>

namespace kvserver {

// One reply line's worth: "+OK text" or "-ERR text".
struct CommandOutcome {
    bool ok = false;
    std::string text;

    static CommandOutcome Ok(std::string text) { return {true, std::move(text)}; }
    static CommandOutcome Refused(std::string text) { return {false, std::move(text)}; }
    std::string ReplyLine() const { return (ok ? "+OK " : "-ERR ") + text + "\r\n"; }
};

} // namespace kvserver
