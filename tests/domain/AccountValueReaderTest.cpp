/*
 * Checks ReadAccountValue, which reads a string value from an account's key under Accounts in the
 * configuration key. Missing keys and values give an empty string without creating anything.
 * Stored values are read up to a fixed size, ending at the first NUL. Ids that are not a single
 * key name read empty, so they cannot reach another key.
 */
#include "domain/config/AccountValueReader.h"
#include "domain/config/ConfigKeyNames.h"
#include "registry/Registry.h"
#include "support/TempPrefix.h"

#include <gtest/gtest.h>

using namespace platform;
using namespace platform::registry;

namespace {

class AccountValueReaderTest : public ::testing::Test {
protected:
    Key Account(const std::string& id)
    {
        Key key;
        // Creates the key, and any parents, for the account so a test can store values in it.
        EXPECT_EQ(Key::Create(RootKey::LocalMachine, std::string(korvane::config::KeyPath) + "\\Accounts\\" + id,
                              Access::ReadWrite, key), err::Success);
        return key;
    }

    testsupport::TempPrefix prefix;
};

TEST_F(AccountValueReaderTest, ReadsTheAccountsValue)
{
    Account("jo").SetString("AlternateMailServer", "pop.example.com");
    // Key and value names are matched in any case, as the registry does.
    EXPECT_EQ(korvane::ReadAccountValue("JO", "alternatemailserver"), "pop.example.com");
    // A value that is not stored reads as an empty string, and so does an account with no key.
    EXPECT_EQ(korvane::ReadAccountValue("jo", "SkipScanning"), "");
    EXPECT_EQ(korvane::ReadAccountValue("mary", "AlternateMailServer"), "");
}

TEST_F(AccountValueReaderTest, MissingKeyReadsEmptyAndIsNotCreated)
{
    EXPECT_EQ(korvane::ReadAccountValue("jo", "AlternateMailServer"), "");
    Key key;
    // Reading left the configuration key absent, so a failed read creates nothing.
    EXPECT_EQ(Key::Open(RootKey::LocalMachine, korvane::config::KeyPath, Access::Read, key), err::FileNotFound);
}

TEST_F(AccountValueReaderTest, ValuesUpTo511BytesFit)
{
    Key key = Account("jo");
    // A 510-character string with its NUL takes 511 bytes, the most that fits; 511 characters take
    // 512 and read as empty.
    key.SetString("Fits", std::string(510, 'f'));      // 511 bytes with the NUL
    key.SetString("TooLong", std::string(511, 't'));   // 512 bytes
    // Stored without a NUL, 511 bytes still fit and are read whole.
    key.SetValue("NoNul", ValueType::String, std::string(511, 'n'));
    // The value ends at the first NUL, so only "ab" is read.
    key.SetValue("EmbeddedNul", ValueType::String, std::string("ab\0cd", 6));
    EXPECT_EQ(korvane::ReadAccountValue("jo", "Fits"), std::string(510, 'f'));
    EXPECT_EQ(korvane::ReadAccountValue("jo", "TooLong"), "");
    EXPECT_EQ(korvane::ReadAccountValue("jo", "NoNul"), std::string(511, 'n'));
    EXPECT_EQ(korvane::ReadAccountValue("jo", "EmbeddedNul"), "ab");
}

TEST_F(AccountValueReaderTest, IdsThatAreNotSingleNamesReadEmpty)
{
    // Each of these would reach a stored key if it were allowed into the path.
    Account("jo").SetString("AlternateMailServer", "pop.example.com");
    Account("jo\\x").SetString("AlternateMailServer", "deeper");
    Key accounts;
    ASSERT_EQ(Key::Open(RootKey::LocalMachine, std::string(korvane::config::KeyPath) + "\\Accounts", Access::ReadWrite,
                        accounts), err::Success);
    // Stores a value on Accounts itself, which an empty id would reach.
    accounts.SetString("AlternateMailServer", "accounts itself");
    // Each id is empty, ends in a separator, holds a separator or names a drive, and every one
    // reads empty even though a matching key or value exists.
    for (const char* id : {"", "jo\\", "jo\\x", "jo/x", "c:jo"})
        EXPECT_EQ(korvane::ReadAccountValue(id, "AlternateMailServer"), "") << '"' << id << '"';
}

} // namespace
