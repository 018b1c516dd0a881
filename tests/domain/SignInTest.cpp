// Signing in on a session value, with the deployment settings from a folder of the caller's
// choosing rather than the one beside the binary.
#include "domain/config/Scramble.h"
#include "domain/signin/SignIn.h"
#include "support/TempPrefix.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace {

TEST(SignInTest, TheAdministratorsDefaultPasswordComesFromTheGivenDeploymentFolder)
{
    testsupport::TempPrefix prefix;
    const auto folder = prefix.Path() / "deployment";
    std::filesystem::create_directories(folder);
    // The settings file in the chosen folder sets the administrator's default password.
    std::ofstream(folder / "korvane.ini") << "DefaultAdminPassword=chosen here\n";

    struct Case {
        const char* password;
        std::int16_t result;
    };
    // Only the configured default is accepted; any other password, or an empty one, is refused.
    for (const Case c : {Case{"chosen here", korvane::signIn::Accepted}, Case{"korvane", korvane::signIn::Refused},
                         Case{"", korvane::signIn::Refused}}) {
        korvane::Session session;
        // Each case starts from a fresh session, so no attempt's outcome carries into the next.
        korvane::SignIn signIn(session, folder);
        EXPECT_EQ(signIn.Login("admin", c.password), c.result) << c.password;
        EXPECT_EQ(session.userId, "") << "the administrator's sign-in names no user";
        // The session holds the default in scrambled form, the same form a stored password takes.
        EXPECT_EQ(session.settings.adminPasswordStored, korvane::ScrambleWhole("chosen here"))
            << "the default stands in the session, in memory only";
    }
}

TEST(SignInTest, WithoutDeploymentSettingsNoAdministratorPasswordMatches)
{
    testsupport::TempPrefix prefix;
    korvane::Session session;
    // A folder that does not exist gives no default, so not even an empty password signs the
    // administrator in.
    korvane::SignIn signIn(session, prefix.Path() / "nowhere");
    EXPECT_EQ(signIn.Login("admin", ""), korvane::signIn::Refused);
}

} // namespace
