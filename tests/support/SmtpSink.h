#pragma once
// A loopback mail server for tests and benchmarks that takes every message, on many connections
// at once (the ScriptedPeer serves one at a time): it answers 250 to every command, 354 to DATA,
// and 250 to the final dot, and counts (and, when asked, keeps) what came.
#include "net/ConnectionServer.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

struct SunkMessage {
    std::string data; // the lines between DATA and the final dot, each with CR LF
    // When DATA was answered 354: the sender cannot have sent a line of the message before it.
    std::chrono::steady_clock::time_point dataAnswered;
};

class SmtpSink {
public:
    // On `address` (a loopback address) and `port` (0: any free one); throws std::runtime_error
    // when it cannot listen there.
    explicit SmtpSink(bool keepMessages = false, const std::string& address = "127.0.0.1", std::uint16_t port = 0);
    std::uint16_t Port() const { return server_.Port(); }
    long Count() const { return taken_; }
    std::vector<SunkMessage> Messages() const;

private:
    class Conversation;
    void Take(std::string data, std::chrono::steady_clock::time_point dataAnswered);

    bool keep_;
    std::atomic<long> taken_{0};
    mutable std::mutex guard_;
    std::vector<SunkMessage> messages_;
    platform::net::ConnectionServer server_;
};

// Sends one message (its lines with CR LF, dot-stuffed) to a loopback SMTP server with HELO, MAIL,
// RCPT and DATA; whether it was answered 250 after the final dot.
bool SendMail(std::uint16_t port, const std::string& sender, const std::string& recipient, const std::string& data);

} // namespace testsupport
