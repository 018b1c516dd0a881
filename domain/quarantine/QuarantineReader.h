#pragma once
// A user's quarantine as the pages read it: the message index (the user's message files, listed
// once and kept until refreshed), header lines and whole messages. Works on the session's user
// and reloads the settings where a reader must see the current MailPath.
#include "domain/config/Session.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvane {

class QuarantineReader {
public:
    explicit QuarantineReader(Session& session) : session_(session) {}

    // Lists the message files afresh; nothing happens while nobody is signed in.
    void Refresh();
    // The number of messages, listing them first when the index is empty.
    std::int32_t Count();

    // The results below are nothing at all while nobody is signed in.
    // Every header line of the index, in order.
    std::optional<std::string> Headers();
    // The header lines of positions first..last (from 1) of the index.
    std::optional<std::string> HeadersByNumber(std::int32_t first, std::int32_t last);
    // The header line of the first message file of that id that can be read; empty when none.
    std::optional<std::string> HeaderOf(const std::string& messageId);
    // The whole message of that id; empty when there is none or it cannot be opened.
    std::optional<std::string> Message(const std::string& messageId);

    // Full paths of the user's message files, as last listed.
    const std::vector<std::string>& Index() const { return index_; }
    void ListIfEmpty();
    // Takes a file that has left the quarantine out of the index.
    void Forget(const std::string& path);

private:
    std::string AccountFolder() const;

    Session& session_;
    std::vector<std::string> index_;
};

} // namespace korvane
