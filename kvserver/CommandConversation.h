#pragma once
// One command conversation, fed by the connection server: a frame header ("KVE 1.0", a code of
// three upper-case letters, ten digits of payload length), then the payload and CR LF as raw
// bytes, since a scrambled payload may hold a line feed. Each frame is answered with one line.
#include "net/ConnectionServer.h"

#include <functional>
#include <string>

namespace kvserver {

class CommandConversation : public platform::net::LineHandler {
public:
    // `ended` is called once, when the conversation is over.
    CommandConversation(std::string client, std::function<void()> ended);
    ~CommandConversation() override;

    platform::net::Wanted Next() const override;
    std::string OnLine(std::string_view line, bool& close) override;
    std::string OnBytes(std::string_view bytes, bool& close) override;
    std::string OnLimit() override;
    // An administrator's command never waits behind mail conversations.
    bool OnKeptWorkers() const override { return true; }

private:
    std::string OnHeader(std::string_view header, bool& close);
    std::string OnFrame(std::string_view payload, bool& close);
    std::string Refuse(const std::string& problem, const std::string& logged, bool& close);

    std::string client_;
    std::function<void()> ended_;
    std::string code_;                 // of the frame whose payload comes next
    std::size_t payloadLength_ = 0;
    bool inPayload_ = false;
    bool named_ = false;
    std::string userId_;
};

// Answers a conversation that may not go on with one error line, logged, and closes it.
class RefusedConversation : public platform::net::LineHandler {
public:
    RefusedConversation(std::string reply, std::string logged) : reply_(std::move(reply)), logged_(std::move(logged)) {}
    platform::net::Wanted Next() const override { return {1, true}; }
    std::string OnLine(std::string_view, bool& close) override;
    std::string OnBytes(std::string_view, bool& close) override;
    std::string OnLimit() override;

private:
    std::string reply_;
    std::string logged_;
};

} // namespace kvserver
