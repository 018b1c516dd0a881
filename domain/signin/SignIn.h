#pragma once
// Signing in: the administrator against the stored password (or, while none is stored, the
// default one of the deployment settings), anyone else with USER and PASS at the POP3 server that
// applies to them.
#include "domain/config/Session.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace korvane {

// The result codes of a sign-in.
namespace signIn {
inline constexpr std::int16_t Accepted = 1;
inline constexpr std::int16_t Refused = 0;
inline constexpr std::int16_t NoSocket = -1;
inline constexpr std::int16_t Unreachable = -2;
} // namespace signIn

class SignIn {
public:
    // `deploymentFolder` holds korvane.ini, read only when one of its settings is needed.
    SignIn(Session& session, std::filesystem::path deploymentFolder)
        : session_(session), deploymentFolder_(std::move(deploymentFolder))
    {
    }

    // A user accepted by the POP3 server becomes the session's user; the administrator's sign-in
    // changes no user.
    std::int16_t Login(const std::string& userId, const std::string& password);

private:
    std::int16_t LoginAdministrator(const std::string& password);

    Session& session_;
    std::filesystem::path deploymentFolder_;
};

} // namespace korvane
