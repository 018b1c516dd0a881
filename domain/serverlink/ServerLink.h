#pragma once
// Telling the filtering service: every change the administration side makes goes to the service
// as one command conversation on behalf of the session's user. The outcome is only logged.
#include "domain/config/Session.h"
#include "domain/protocol/CommandFrame.h"

#include <string_view>

namespace korvane {

class ServerLink {
public:
    explicit ServerLink(Session& session) : session_(session) {}

    // Sends the frame to the host that the settings name, as they stand.
    void Send(const CommandFrame& frame) const;
    // Reloads the settings first.
    void SendReloaded(const CommandFrame& frame) const;
    // A per-user command: sent only while someone is signed in, with the settings reloaded first.
    void SendForSignedInUser(Command command, std::string_view payload) const;

private:
    Session& session_;
};

} // namespace korvane
