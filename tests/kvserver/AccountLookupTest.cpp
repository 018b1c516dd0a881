#include "mail/AccountLookup.h"

#include "support/TempPrefix.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class AccountLookupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(Quarantine() / "jo" / "Jo@Example.com");
        fs::create_directories(Quarantine() / "mary");
    }

    fs::path Quarantine() const { return prefix.Path() / "drive_c" / "Spam"; }

    // The account holding `address`, or "" for none.
    std::string AccountOf(const std::string& address) const
    {
        const auto place = kvserver::FindAccountOf("C:\\Spam\\", address);
        return place ? place->account + "\\" + place->addressFolder : std::string();
    }

    // Folder times tick coarsely, so a lookup trusts what it saw only once the folders have not
    // changed for a while: this waits until then, so that the next lookup keeps its index.
    static void LetTheFoldersSettle() { std::this_thread::sleep_for(2100ms); }

    testsupport::TempPrefix prefix;
};

TEST_F(AccountLookupTest, FindsTheAccountWithoutCaseAndNoLink)
{
    fs::create_directory_symlink(Quarantine() / "jo" / "Jo@Example.com", Quarantine() / "mary" / "linked@example.com");
    EXPECT_EQ(AccountOf("jo@example.com"), "jo\\Jo@Example.com");
    EXPECT_EQ(AccountOf("JO@EXAMPLE.COM"), "jo\\Jo@Example.com");
    EXPECT_EQ(AccountOf("nobody@example.com"), "");
    EXPECT_EQ(AccountOf("linked@example.com"), "") << "a link is no address folder";
    EXPECT_FALSE(kvserver::FindAccountOf("", "jo@example.com"));
    EXPECT_FALSE(kvserver::FindAccountOf("C:\\Missing\\", "jo@example.com"));
}

// The answers are kept between messages, yet a change counts at the next lookup, whether it came
// just after the last one or once the index was trusted again.
TEST_F(AccountLookupTest, ANewOrRemovedAccountCountsAtTheNextLookup)
{
    EXPECT_EQ(AccountOf("jo@example.com"), "jo\\Jo@Example.com");
    fs::create_directories(Quarantine() / "mary" / "mary@example.com");
    EXPECT_EQ(AccountOf("mary@example.com"), "mary\\mary@example.com") << "an address added right after a lookup";

    LetTheFoldersSettle();
    EXPECT_EQ(AccountOf("jo@example.com"), "jo\\Jo@Example.com");
    fs::remove(Quarantine() / "jo" / "Jo@Example.com");
    EXPECT_EQ(AccountOf("jo@example.com"), "") << "an address folder removed from a known account";

    LetTheFoldersSettle();
    EXPECT_EQ(AccountOf("al@example.com"), "");
    fs::create_directories(Quarantine() / "al" / "al@example.com");
    EXPECT_EQ(AccountOf("al@example.com"), "al\\al@example.com") << "a new account";
    fs::remove_all(Quarantine() / "mary");
    EXPECT_EQ(AccountOf("mary@example.com"), "") << "a removed account";

    LetTheFoldersSettle();
    EXPECT_EQ(AccountOf("al@example.com"), "al\\al@example.com");
    fs::create_directories(Quarantine() / "jo");
    fs::rename(Quarantine() / "al" / "al@example.com", Quarantine() / "jo" / "al@example.com");
    EXPECT_EQ(AccountOf("al@example.com"), "jo\\al@example.com") << "an address folder moved to another account";
}

} // namespace
