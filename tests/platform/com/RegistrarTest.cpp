/*
 * Checks WriteRegistryEntries and RemoveRegistryEntries on a table of RegistryEntry rows under
 * ClassesRoot, inside a per-test TempPrefix. Each row gives a key path, how that key is treated
 * (Kept, Normal or Replaced), a value name and optional text. The Exists, Text and Put helpers
 * read and seed keys directly, so tests can see what writing and removal left behind. Failures
 * come back as a RegistrarOutcome holding a code and the index of the row that failed.
 */
#include "com/Registrar.h"
#include "support/TempPrefix.h"

#include <gtest/gtest.h>

using namespace platform;
using namespace platform::com;
using namespace platform::registry;

namespace {

class RegistrarTest : public ::testing::Test {
protected:
    bool Exists(const std::string& path)
    {
        Key key;
        return Key::Open(RootKey::ClassesRoot, path, Access::Read, key) == err::Success;
    }
    std::string Text(const std::string& path, const std::string& name = "")
    {
        Key key;
        // "(missing)" stays when the key does not open; QueryString's result is ignored, so an
        // absent value is expected to leave text unchanged as well.
        std::string text = "(missing)";
        if (Key::Open(RootKey::ClassesRoot, path, Access::Read, key) == err::Success)
            key.QueryString(name, 1024, text);
        return text;
    }
    void Put(const std::string& path, const std::string& name, const std::string& text)
    {
        Key key;
        ASSERT_EQ(Key::Create(RootKey::ClassesRoot, path, Access::ReadWrite, key), err::Success);
        ASSERT_EQ(key.SetString(name, text), err::Success);
    }

    // Kept survives removal; Normal rows are written and removed with their value; Replaced rows
    // lose earlier subkeys and values when written; a nullopt text creates the key with no value.
    const std::vector<RegistryEntry> entries = {
        {"Kept", KeyTreatment::Kept, "", std::nullopt},
        {"Kept\\Mine", KeyTreatment::Normal, "", "mine"},
        {"Kept\\Shared", KeyTreatment::Normal, "Value", "x"},
        {"Kept\\Fresh", KeyTreatment::Replaced, "", "fresh"},
        {"Kept\\Fresh\\Empty", KeyTreatment::Replaced, "", std::nullopt},
    };
    testsupport::TempPrefix prefix;
};

TEST_F(RegistrarTest, WritesEveryEntry)
{
    ASSERT_EQ(WriteRegistryEntries(RootKey::ClassesRoot, entries).code, err::Success);
    EXPECT_EQ(Text("Kept\\Mine"), "mine");
    EXPECT_EQ(Text("Kept\\Shared", "Value"), "x");
    EXPECT_EQ(Text("Kept\\Fresh"), "fresh");
    EXPECT_TRUE(Exists("Kept\\Fresh\\Empty"));
}

TEST_F(RegistrarTest, ReplacedKeysLoseWhatWasThereBefore)
{
    Put("Kept\\Fresh\\Stale", "", "old");
    Put("Kept\\Fresh", "Old", "old");
    ASSERT_EQ(WriteRegistryEntries(RootKey::ClassesRoot, entries).code, err::Success);
    // Stale children and old values under Fresh are gone after the write.
    EXPECT_FALSE(Exists("Kept\\Fresh\\Stale"));
    EXPECT_EQ(Text("Kept\\Fresh", "Old"), "(missing)");
}

TEST_F(RegistrarTest, RemovalKeepsKeptKeysAndOtherPeoplesData)
{
    // Foreign data is seeded first: removal must delete only what the table wrote, so Shared loses
    // just its Value and keeps Child.
    Put("Kept\\Other", "", "someone else's");
    Put("Kept\\Shared\\Child", "", "someone else's");
    ASSERT_EQ(WriteRegistryEntries(RootKey::ClassesRoot, entries).code, err::Success);
    ASSERT_EQ(RemoveRegistryEntries(RootKey::ClassesRoot, entries).code, err::Success);
    EXPECT_TRUE(Exists("Kept"));
    EXPECT_FALSE(Exists("Kept\\Mine"));
    EXPECT_FALSE(Exists("Kept\\Fresh"));
    EXPECT_EQ(Text("Kept\\Other"), "someone else's");
    EXPECT_EQ(Text("Kept\\Shared\\Child"), "someone else's");
    EXPECT_EQ(Text("Kept\\Shared", "Value"), "(missing)");
    // Removing again finds nothing to remove and is no error.
    EXPECT_EQ(RemoveRegistryEntries(RootKey::ClassesRoot, entries).code, err::Success);
}

TEST_F(RegistrarTest, AFailingEntryIsNamed)
{
    // "Bad\\\\Path" holds two backslashes and so an empty segment; the outcome must give
    // BadPathName and index 1, after the first row was handled.
    const std::vector<RegistryEntry> bad = {{"Good", KeyTreatment::Normal, "", "x"},
                                            {"Bad\\\\Path", KeyTreatment::Normal, "", "x"}};
    const RegistrarOutcome outcome = WriteRegistryEntries(RootKey::ClassesRoot, bad);
    EXPECT_EQ(outcome.code, err::BadPathName);
    EXPECT_EQ(outcome.failedEntry, 1u);
}

} // namespace
