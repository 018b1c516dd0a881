/*
 * Exercises a hierarchical key store reached by backslash-separated paths under fixed roots, with
 * its database kept under the temporary prefix each test owns through the fixture. Tests create
 * and open keys, set and query typed values, enumerate values and subkeys, delete values and whole
 * trees, and check handle access rights, path limits, buffer sizing, file modes and concurrent
 * writers. Several tests fork: the child does the checks and reports through its exit status,
 * which the parent reads with waitpid, because the child needs a fresh process, another identity
 * or a separate writer.
 */
#include "registry/Registry.h"
#include "prefix/Prefix.h"
#include "support/TempPrefix.h"

#include <fstream>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace platform;
using namespace platform::registry;

namespace {

// Path used by most tests; later tests spell it in other cases and still reach the same key.
constexpr const char* ConfigPath = "System\\CurrentControlSet\\Services\\Korvane Enterprise";

class RegistryTest : public ::testing::Test {
protected:
    // Asks for read-write access under LocalMachine; a failing Create is recorded with EXPECT
    // rather than ending the test.
    Key CreateKey(const std::string& path = ConfigPath)
    {
        Key key;
        EXPECT_EQ(Key::Create(RootKey::LocalMachine, path, Access::ReadWrite, key), err::Success);
        return key;
    }

    // Opens read-only just to test presence; the handle is dropped on return, and a failed Open
    // creates nothing, as OpeningAMissingKeyFailsAndCreatesNothing checks.
    bool KeyExists(const std::string& path)
    {
        Key key;
        return Key::Open(RootKey::LocalMachine, path, Access::Read, key) == err::Success;
    }

    // Walks indexes from 0 until EnumValue returns anything but Success, so MoreData ends the list
    // as NoMoreItems does. The default of 16384 holds the longest accepted name, 16383 characters,
    // plus its NUL.
    std::vector<std::string> ValueNames(const Key& key, std::uint32_t nameBuffer = 16384)
    {
        std::vector<std::string> names;
        std::string name;
        for (std::uint32_t i = 0; key.EnumValue(i, nameBuffer, name) == err::Success; ++i)
            names.push_back(name);
        return names;
    }

    testsupport::TempPrefix prefix;
};

TEST_F(RegistryTest, CreateTellsWhetherTheKeyIsNew)
{
    Key key;
    // Starts at OpenedExisting so the first check proves that Create wrote CreatedNew.
    Disposition disposition = Disposition::OpenedExisting;
    ASSERT_EQ(Key::Create(RootKey::LocalMachine, ConfigPath, Access::Read, key, &disposition), err::Success);
    EXPECT_EQ(disposition, Disposition::CreatedNew);
    // Same path in other letter cases, so this Create opens the key just made.
    ASSERT_EQ(Key::Create(RootKey::LocalMachine, "SYSTEM\\currentcontrolset\\SERVICES\\korvane enterprise",
                          Access::Read, key, &disposition), err::Success);
    EXPECT_EQ(disposition, Disposition::OpenedExisting);
    // Creating a deep path also made each key above it.
    EXPECT_TRUE(KeyExists("System\\CurrentControlSet"));
}

TEST_F(RegistryTest, OpeningAMissingKeyFailsAndCreatesNothing)
{
    Key key;
    EXPECT_EQ(Key::Open(RootKey::LocalMachine, ConfigPath, Access::Read, key), err::FileNotFound);
    EXPECT_FALSE(key.IsOpen());
    // Not even the first component of the path was made.
    EXPECT_FALSE(KeyExists("System"));
}

TEST_F(RegistryTest, RootsAreSeparate)
{
    Key key;
    ASSERT_EQ(Key::Create(RootKey::ClassesRoot, "CLSID", Access::ReadWrite, key), err::Success);
    // The key under ClassesRoot is not visible under LocalMachine.
    EXPECT_FALSE(KeyExists("CLSID"));
}

TEST_F(RegistryTest, ValueNamesIgnoreAsciiCaseOnly)
{
    Key key = CreateKey();
    ASSERT_EQ(key.SetString("MailPath", "C:\\Spam\\"), err::Success);
    std::string text;
    // Value lookup ignores ASCII case.
    EXPECT_EQ(key.QueryString("MAILPATH", 256, text), err::Success);
    EXPECT_EQ(text, "C:\\Spam\\");
    // Bytes above ASCII are compared as they are: \xC9 and \xE9 are different names.
    ASSERT_EQ(key.SetString("\xC9t\xE9", "upper"), err::Success);
    EXPECT_EQ(key.QueryString("\xE9T\xE9", 256, text), err::FileNotFound);
}

TEST_F(RegistryTest, TextsAreStoredWithTheirNul)
{
    Key key = CreateKey();
    ASSERT_EQ(key.SetString("MailPath", "abc"), err::Success);
    ValueType type = ValueType::None;
    std::uint32_t size = 0;
    // A null data pointer asks for only the type and size.
    ASSERT_EQ(key.QueryValue("MailPath", &type, nullptr, &size), err::Success);
    EXPECT_EQ(type, ValueType::String);
    // Three characters plus the NUL give 4.
    EXPECT_EQ(size, 4u);
}

// Buffer is counted in characters and must also hold the NUL: 255 fits in 256, 256 needs 257 and
// gives MoreData, and an empty text needs 1.
struct BufferCase {
    std::size_t length;
    std::uint32_t buffer;
    ErrorCode expected;
};

// Reuses the RegistryTest helpers and prefix, run once per BufferCase.
class QueryBufferTest : public RegistryTest, public ::testing::WithParamInterface<BufferCase> {};

TEST_P(QueryBufferTest, TextMustFitTheCallersBuffer)
{
    const BufferCase& c = GetParam();
    Key key = CreateKey();
    const std::string stored(c.length, 'x');
    ASSERT_EQ(key.SetString("Value", stored), err::Success);
    // The sentinel shows that a failing query leaves the output string as it was.
    std::string text = "untouched";
    EXPECT_EQ(key.QueryString("Value", c.buffer, text), c.expected) << "length " << c.length;
    EXPECT_EQ(text, c.expected == err::Success ? stored : "untouched");
}

INSTANTIATE_TEST_SUITE_P(Sizes, QueryBufferTest,
                         ::testing::Values(BufferCase{255, 256, err::Success}, BufferCase{256, 256, err::MoreData},
                                           BufferCase{0, 1, err::Success}, BufferCase{510, 511, err::Success},
                                           BufferCase{511, 511, err::MoreData}, BufferCase{1023, 1024, err::Success}));

TEST_F(RegistryTest, QueryWritesNothingPastTheValueAndNothingWhenTooSmall)
{
    Key key = CreateKey();
    // Built with an explicit length so the zero byte in the middle is kept.
    ASSERT_EQ(key.SetValue("Blob", ValueType::Binary, std::string("\x01\x00\x02", 3)), err::Success);
    unsigned char buffer[8];
    // The fill marks every byte the query did not write.
    std::fill(std::begin(buffer), std::end(buffer), 0xcc);
    std::uint32_t size = 2;
    // A size of 2 is short of the 3 stored bytes: the call gives MoreData, sets size to 3 and
    // leaves the buffer alone.
    EXPECT_EQ(key.QueryValue("Blob", nullptr, buffer, &size), err::MoreData);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(buffer[0], 0xcc);
    size = sizeof buffer;
    ValueType type = ValueType::None;
    ASSERT_EQ(key.QueryValue("Blob", &type, buffer, &size), err::Success);
    EXPECT_EQ(type, ValueType::Binary);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(buffer[0], 0x01);
    EXPECT_EQ(buffer[1], 0x00);
    EXPECT_EQ(buffer[2], 0x02);
    // The byte just past the value keeps its fill.
    EXPECT_EQ(buffer[3], 0xcc);
}

TEST_F(RegistryTest, DwordsAreLittleEndianAndCheckedForType)
{
    Key key = CreateKey();
    // Stored lowest byte first, so 0x01020304 reads back as 04 03 02 01.
    ASSERT_EQ(key.SetDword("Debug Mode", 0x01020304), err::Success);
    unsigned char bytes[4] = {};
    std::uint32_t size = 4;
    ASSERT_EQ(key.QueryValue("Debug Mode", nullptr, bytes, &size), err::Success);
    EXPECT_EQ(bytes[0], 0x04);
    EXPECT_EQ(bytes[3], 0x01);
    std::uint32_t value = 0xdeadbeef;
    EXPECT_EQ(key.QueryDword("Debug Mode", value), err::Success);
    EXPECT_EQ(value, 0x01020304u);

    ASSERT_EQ(key.SetString("Text", "1"), err::Success);
    value = 0xdeadbeef;
    // QueryDword on a String value fails and leaves the sentinel in place.
    EXPECT_EQ(key.QueryDword("Text", value), err::UnsupportedType);
    EXPECT_EQ(value, 0xdeadbeefu);
    std::string text = "untouched";
    // The reverse mismatch, QueryString on a Dword, fails the same way.
    EXPECT_EQ(key.QueryString("Debug Mode", 256, text), err::UnsupportedType);
    EXPECT_EQ(text, "untouched");
}

TEST_F(RegistryTest, ValuesEnumerateInInsertionOrderAndKeepTheirPlaceWhenOverwritten)
{
    Key key = CreateKey(std::string(ConfigPath) + "\\Domains");
    for (const char* name : {"zeta.com", "alpha.com", "Mid.com"})
        ASSERT_EQ(key.SetString(name, ""), err::Success);
    // Matches alpha.com ignoring case, so it overwrites that value: the list keeps the first
    // spelling and its second place.
    ASSERT_EQ(key.SetString("ALPHA.com", "again"), err::Success);
    EXPECT_EQ(ValueNames(key), (std::vector<std::string>{"zeta.com", "alpha.com", "Mid.com"}));
    std::string name;
    // Index 3 is one past the three values.
    EXPECT_EQ(key.EnumValue(3, 256, name), err::NoMoreItems);
}

TEST_F(RegistryTest, ANameThatDoesNotFitTheBufferEndsTheEnumerationThere)
{
    Key key = CreateKey(std::string(ConfigPath) + "\\Domains");
    ASSERT_EQ(key.SetString("first.com", ""), err::Success);
    ASSERT_EQ(key.SetString(std::string(255, 'a'), ""), err::Success);
    ASSERT_EQ(key.SetString(std::string(256, 'b'), ""), err::Success);
    ASSERT_EQ(key.SetString("after.com", ""), err::Success);
    // The 256-character name needs 257 with its NUL, so enumeration stops at index 2 and after.com
    // at index 3 is never listed.
    const auto names = ValueNames(key, 256);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[1], std::string(255, 'a'));
    std::string name = "untouched";
    // The failed call leaves the name as it was.
    EXPECT_EQ(key.EnumValue(2, 256, name), err::MoreData);
    EXPECT_EQ(name, "untouched");
}

TEST_F(RegistryTest, EnumValueReportsTypeAndData)
{
    Key key = CreateKey();
    ASSERT_EQ(key.SetDword("Waiting", 7), err::Success);
    std::string name;
    ValueType type = ValueType::None;
    std::uint32_t data = 0;
    // Size is in bytes; one EnumValue call fills name, type and data together.
    std::uint32_t size = sizeof data;
    ASSERT_EQ(key.EnumValue(0, 256, name, &type, &data, &size), err::Success);
    EXPECT_EQ(name, "Waiting");
    EXPECT_EQ(type, ValueType::Dword);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(data, 7u);
}

TEST_F(RegistryTest, SubKeysEnumerateByNameWithoutCase)
{
    Key key = CreateKey(std::string(ConfigPath) + "\\Accounts");
    for (const char* name : {"mary", "Bob", "alice"}) {
        Key child;
        ASSERT_EQ(key.CreateSubKey(name, Access::Read, child), err::Success);
    }
    std::vector<std::string> names;
    std::string name;
    for (std::uint32_t i = 0; key.EnumSubKey(i, 256, name) == err::Success; ++i)
        names.push_back(name);
    // Unlike values, subkeys come back sorted ignoring case, not in creation order.
    EXPECT_EQ(names, (std::vector<std::string>{"alice", "Bob", "mary"}));
}

TEST_F(RegistryTest, DeleteValue)
{
    Key key = CreateKey();
    ASSERT_EQ(key.SetString("UserName", "jo"), err::Success);
    // Deleting a value ignores case too; a second delete finds nothing.
    EXPECT_EQ(key.DeleteValue("username"), err::Success);
    EXPECT_EQ(key.DeleteValue("UserName"), err::FileNotFound);
    std::string text;
    EXPECT_EQ(key.QueryString("UserName", 256, text), err::FileNotFound);
}

TEST_F(RegistryTest, DeleteTreeRemovesEverythingBelowAndOldHandlesFailCleanly)
{
    Key config = CreateKey();
    Key account = CreateKey(std::string(ConfigPath) + "\\Accounts\\jo");
    ASSERT_EQ(account.SetString("SkipScanning", "1"), err::Success);
    ASSERT_EQ(config.SetString("MailPath", "C:\\Spam\\"), err::Success);

    // Root returns a handle to the root itself; DeleteTree with a path removes that key and
    // everything below while its parent stays.
    ASSERT_EQ(Key::Root(RootKey::LocalMachine).DeleteTree(ConfigPath), err::Success);
    EXPECT_FALSE(KeyExists(ConfigPath));
    EXPECT_TRUE(KeyExists("System\\CurrentControlSet\\Services"));

    // The same path made again is a new key: the old handles do not reach it.
    Key again = CreateKey(std::string(ConfigPath) + "\\Accounts\\jo");
    std::string text = "untouched";
    // Handles opened before the delete fail with KeyDeleted for reads, writes, enumeration and
    // opening subkeys, even though the path now exists again.
    EXPECT_EQ(account.QueryString("SkipScanning", 256, text), err::KeyDeleted);
    EXPECT_EQ(account.SetString("SkipScanning", "2"), err::KeyDeleted);
    EXPECT_EQ(config.EnumValue(0, 256, text), err::KeyDeleted);
    Key child;
    EXPECT_EQ(config.OpenSubKey("Accounts", Access::Read, child), err::KeyDeleted);
    EXPECT_EQ(text, "untouched");
    // The recreated key starts with no values.
    EXPECT_EQ(again.QueryString("SkipScanning", 256, text), err::FileNotFound);
}

TEST_F(RegistryTest, DeleteTreeWithoutPathEmptiesTheKeyButKeepsIt)
{
    Key config = CreateKey();
    CreateKey(std::string(ConfigPath) + "\\Threads");
    ASSERT_EQ(config.SetString("MailPath", "x"), err::Success);
    // An empty path empties the handle's own key of subkeys and values but keeps the key.
    ASSERT_EQ(config.DeleteTree(""), err::Success);
    EXPECT_TRUE(KeyExists(ConfigPath));
    EXPECT_FALSE(KeyExists(std::string(ConfigPath) + "\\Threads"));
    EXPECT_TRUE(ValueNames(config).empty());
}

TEST_F(RegistryTest, DeleteSubKeyRefusesAKeyWithSubKeysAndRootsStay)
{
    CreateKey(std::string(ConfigPath) + "\\Threads");
    Key services = CreateKey("System\\CurrentControlSet\\Services");
    // A key that still has subkeys is refused with AccessDenied.
    EXPECT_EQ(services.DeleteSubKey("Korvane Enterprise"), err::AccessDenied);
    // The name may be a multi-level path relative to the handle.
    EXPECT_EQ(services.DeleteSubKey("Korvane Enterprise\\Threads"), err::Success);
    EXPECT_EQ(services.DeleteSubKey("Korvane Enterprise"), err::Success);
    EXPECT_EQ(services.DeleteSubKey("Korvane Enterprise"), err::FileNotFound);
    // Emptying a root is refused.
    EXPECT_EQ(Key::Root(RootKey::LocalMachine).DeleteTree(""), err::AccessDenied);
}

TEST_F(RegistryTest, AccessIsCheckedOnTheHandle)
{
    // Sets the value through a temporary handle that is closed at the end of the statement.
    CreateKey().SetString("MailPath", "x");
    Key reader, writer, querier;
    ASSERT_EQ(Key::Open(RootKey::LocalMachine, ConfigPath, Access::Read, reader), err::Success);
    ASSERT_EQ(Key::Open(RootKey::LocalMachine, ConfigPath, Access::Write, writer), err::Success);
    ASSERT_EQ(Key::Open(RootKey::LocalMachine, ConfigPath, Access::QueryValue, querier), err::Success);
    std::string text;
    // Read allows no set, delete or subkey creation; Write allows no query; QueryValue allows
    // queries but not enumeration.
    EXPECT_EQ(reader.SetString("MailPath", "y"), err::AccessDenied);
    EXPECT_EQ(reader.DeleteValue("MailPath"), err::AccessDenied);
    EXPECT_EQ(writer.QueryString("MailPath", 256, text), err::AccessDenied);
    EXPECT_EQ(querier.EnumValue(0, 256, text), err::AccessDenied);
    EXPECT_EQ(querier.QueryString("MailPath", 256, text), err::Success);
    Key child;
    EXPECT_EQ(reader.CreateSubKey("Threads", Access::Read, child), err::AccessDenied);
    // Only the querier's successful call wrote to text.
    EXPECT_EQ(text, "x");
}

struct BadPathCase {
    std::string path;
    ErrorCode expected;
};

class BadPathTest : public RegistryTest, public ::testing::WithParamInterface<BadPathCase> {};

TEST_P(BadPathTest, IsRefusedAndWritesNothing)
{
    const BadPathCase& c = GetParam();
    Key key;
    EXPECT_EQ(Key::Create(RootKey::LocalMachine, c.path, Access::ReadWrite, key), c.expected);
    EXPECT_EQ(Key::Open(RootKey::LocalMachine, c.path, Access::Read, key), c.expected);
    // Neither refused call leaves the handle open.
    EXPECT_FALSE(key.IsOpen());
    // Nothing under Software was made by the refused path.
    EXPECT_FALSE(KeyExists("Software"));
}

// Builds a path of depth components: DeepPath(3) is "Software\k\k".
std::string DeepPath(std::size_t depth)
{
    std::string path = "Software";
    for (std::size_t i = 1; i < depth; ++i)
        path += "\\k";
    return path;
}

// Empty components from a doubled, leading or trailing backslash and an embedded NUL give
// BadPathName; a 256-character component or 513 levels give InvalidParameter.
INSTANTIATE_TEST_SUITE_P(Paths, BadPathTest,
                         ::testing::Values(BadPathCase{"Software\\\\Korvane", err::BadPathName},
                                           BadPathCase{"\\Software", err::BadPathName},
                                           BadPathCase{"Software\\\\", err::BadPathName},
                                           BadPathCase{std::string("Software\0x", 10), err::BadPathName},
                                           BadPathCase{"Software\\" + std::string(256, 'n'), err::InvalidParameter},
                                           BadPathCase{DeepPath(513), err::InvalidParameter}));

TEST_F(RegistryTest, LongestNamesAreAccepted)
{
    // The limits themselves pass: a 255-character key name, a 16383-character value name and 512
    // levels.
    Key key = CreateKey("Software\\" + std::string(255, 'n'));
    EXPECT_EQ(key.SetString(std::string(16383, 'v'), "x"), err::Success);
    EXPECT_TRUE(CreateKey(DeepPath(512)).IsOpen());
}

TEST_F(RegistryTest, OverlongValueNameIsRefusedAndWritesNothing)
{
    Key key = CreateKey();
    EXPECT_EQ(key.SetString(std::string(16384, 'v'), "x"), err::InvalidParameter);
    // A value name with an embedded NUL is refused as well.
    EXPECT_EQ(key.SetString(std::string("a\0b", 3), "x"), err::InvalidParameter);
    EXPECT_TRUE(ValueNames(key).empty());
}

TEST_F(RegistryTest, DefaultValueAndEmptyAndBinaryData)
{
    Key key = CreateKey("Software\\Classes");
    // The empty name addresses the key's default value.
    ASSERT_EQ(key.SetString("", "KorvaneEnterprise Class"), err::Success);
    ASSERT_EQ(key.SetValue("Empty", ValueType::Binary, ""), err::Success);
    std::string text;
    EXPECT_EQ(key.QueryString("", 256, text), err::Success);
    EXPECT_EQ(text, "KorvaneEnterprise Class");
    std::uint32_t size = 99;
    // A zero-length binary value reports size 0 after the 99 that was passed in.
    EXPECT_EQ(key.QueryValue("Empty", nullptr, nullptr, &size), err::Success);
    EXPECT_EQ(size, 0u);
}

// Written by its owner only, read by the group (the web object reads its settings), not by others.
TEST_F(RegistryTest, DatabaseIsWrittenByItsOwnerAndReadByTheGroupOnly)
{
    // Creating a key is enough to make the database file.
    CreateKey();
    struct stat info {};
    ASSERT_EQ(stat(prefix::RegistryDatabasePath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST_F(RegistryTest, CorruptDatabaseGivesAnErrorCode)
{
    ASSERT_EQ(prefix::EnsurePrefixFolder(), err::Success);
    // Overwrites the database with 8192 bytes of text; every call that touches it then reports
    // BadDatabase, including a write through the root handle.
    std::ofstream(prefix::RegistryDatabasePath()) << std::string(8192, 'G');
    Key key;
    EXPECT_EQ(Key::Create(RootKey::LocalMachine, ConfigPath, Access::ReadWrite, key), err::BadDatabase);
    EXPECT_EQ(Key::Open(RootKey::LocalMachine, ConfigPath, Access::Read, key), err::BadDatabase);
    EXPECT_EQ(Key::Root(RootKey::LocalMachine).SetString("x", "y"), err::BadDatabase);
}

TEST_F(RegistryTest, UnwritableDatabaseRefusesWritesButStillReads)
{
    // Root bypasses the permission bits, so the test would pass whatever the code did.
    if (geteuid() == 0)
        GTEST_SKIP() << "file permissions do not bind root";
    CreateKey().SetString("MailPath", "x");
    ASSERT_EQ(chmod(prefix::RegistryDatabasePath().c_str(), 0400), 0);
    // Neither the file nor the folder is writable now.
    ASSERT_EQ(chmod(prefix.Path().c_str(), 0500), 0);
    // A fresh process sees the file as it is now.
    const pid_t child = fork();
    if (child == 0) {
        Key key;
        std::string text;
        // Opening for ReadWrite still succeeds; only the write itself must fail.
        const bool reads = Key::Open(RootKey::LocalMachine, ConfigPath, Access::ReadWrite, key) == err::Success &&
                           key.QueryString("MailPath", 256, text) == err::Success && text == "x";
        const ErrorCode write = key.SetString("MailPath", "y");
        // Exits 0 only when the read worked and the write got AccessDenied.
        _exit(reads && write == err::AccessDenied ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The web account is in the registry's group: it reads every change of root's, after root's
// writers have closed too, and can write nothing.
TEST_F(RegistryTest, TheGroupReadsWhatRootWritesAndWritesNothing)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs a second account: root's child becomes nobody, a member of the group";
    // Fixed group id 65534, which the test requires to exist and uses as the shared group.
    constexpr gid_t NobodyGroup = 65534;
    const group* shared = getgrgid(NobodyGroup);
    ASSERT_NE(shared, nullptr);
    // Puts the shared group's name in the environment before this process creates any key.
    setenv("KORVANE_GROUP", shared->gr_name, 1);
    ASSERT_EQ(chown(prefix.Path().c_str(), 0, NobodyGroup), 0);
    // Folder owned by root with the shared group; 02750 sets the setgid bit, lets the group read
    // and enter, and shuts others out.
    ASSERT_EQ(chmod(prefix.Path().c_str(), 02750), 0);
    auto readAsNobody = [](const std::string& expected) {
        const pid_t child = fork();
        if (child == 0) {
            // Supplementary groups and gid are dropped before uid, since after setuid the process
            // may no longer change them; exit 2 marks a failed drop.
            if (setgroups(0, nullptr) != 0 || setgid(NobodyGroup) != 0 || setuid(65534) != 0)
                _exit(2);
            Key key;
            std::string text;
            const bool reads = Key::Open(RootKey::LocalMachine, ConfigPath, Access::Read, key) == err::Success &&
                               key.QueryString("MailPath", 256, text) == err::Success && text == expected;
            Key writable;
            const bool refused = Key::Open(RootKey::LocalMachine, ConfigPath, Access::ReadWrite, writable) == err::Success &&
                                 writable.SetString("MailPath", "evil") == err::AccessDenied;
            // 0 means read and refused, 1 a failed read, 3 a write not refused, and -1 below a
            // child that did not exit normally.
            _exit(reads ? (refused ? 0 : 3) : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    // Written by a process that has ended and closed its connection, as a writer leaves the
    // registry: SQLite's own files must still let the group read.
    const pid_t writer = fork();
    if (writer == 0)
        std::exit(CreateKey().SetString("MailPath", "C:\\Spam\\") == err::Success ? 0 : 1);
    int status = 0;
    waitpid(writer, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(readAsNobody("C:\\Spam\\"), 0);
    // A second write, this time from the parent, which keeps running while the reader checks it.
    ASSERT_EQ(CreateKey().SetString("MailPath", "D:\\Spam\\"), err::Success);
    EXPECT_EQ(readAsNobody("D:\\Spam\\"), 0);
    struct stat info {};
    ASSERT_EQ(stat(prefix::RegistryDatabasePath().c_str(), &info), 0);
    // The database file belongs to the shared group, not to root's primary group.
    EXPECT_EQ(info.st_gid, NobodyGroup);
    // Cleared so that later tests in this process do not see it.
    unsetenv("KORVANE_GROUP");
}

TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNothing)
{
    constexpr int PerProcess = 1000;
    CreateKey();
    std::vector<pid_t> children;
    for (int writer = 0; writer < 2; ++writer) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int failures = 0;
            for (int i = 0; i < PerProcess; ++i) {
                Key key;
                // Each child writes its own subkey, reopening it on every pass so the two
                // processes contend for the database throughout.
                const std::string path = std::string(ConfigPath) + "\\Writer" + std::to_string(writer);
                if (Key::Create(RootKey::LocalMachine, path, Access::ReadWrite, key) != err::Success ||
                    key.SetDword("v" + std::to_string(i), static_cast<std::uint32_t>(i)) != err::Success)
                    ++failures;
            }
            // Exits 1 if any create or set failed.
            _exit(failures == 0 ? 0 : 1);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::size_t total = 0;
    for (int writer = 0; writer < 2; ++writer) {
        Key key;
        ASSERT_EQ(Key::Open(RootKey::LocalMachine, std::string(ConfigPath) + "\\Writer" + std::to_string(writer),
                            Access::Read, key), err::Success);
        total += ValueNames(key).size();
    }
    // Two writers of 1000 values each: any lost write shows as fewer than 2000.
    EXPECT_EQ(total, 2u * PerProcess);
}

} // namespace
