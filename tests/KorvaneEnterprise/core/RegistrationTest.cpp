/*
 * Checks what the registration program writes below HKEY_CLASSES_ROOT when it registers the built
 * library, what it removes on unregistration, and how it reports failures. Collect walks the tree
 * depth first and turns every value into a (key path, value name, text) tuple, and ClassesRoot
 * compares the whole tree as a set, so any extra, missing or changed entry fails a case. The
 * fixture runs the program through RunProgram and gives the library's path in its Windows form,
 * the form the registered server paths hold. The expected sets assume nothing else lies below the
 * root before a case runs.
 */
#include "files/PathTranslation.h"
#include "registry/Registry.h"
#include "support/RunProgram.h"
#include "support/TempPrefix.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <tuple>

using namespace platform;
using namespace platform::registry;

namespace {

using Entry = std::tuple<std::string, std::string, std::string>; // key, value name, text

// Every key (as an entry with an empty value name and no text when it has no values) and every
// text value below HKEY_CLASSES_ROOT.
void Collect(const Key& key, const std::string& path, std::set<Entry>& entries)
{
    // Set once any value is enumerated, so a key with no values still gets exactly one "(key)"
    // entry and empty keys show up in the set.
    bool hasValues = false;
    std::string name;
    // Enumeration goes by index and stops at the first result other than Success, so a failure at
    // index 0 counts the same as having no values. The second argument bounds the length of the
    // name read.
    for (std::uint32_t i = 0; key.EnumValue(i, 16384, name) == err::Success; ++i) {
        std::string text;
        // The result of QueryString is not checked. The entry gets whatever text holds afterwards,
        // and the default value shows up with an empty value name, which is distinct from the
        // "(key)" marker.
        key.QueryString(name, 4096, text);
        entries.insert({path, name, text});
        hasValues = true;
    }
    if (!hasValues)
        entries.insert({path, "(key)", ""});
    // name is reused here for subkey names; the value loop above has finished with it.
    for (std::uint32_t i = 0; key.EnumSubKey(i, 256, name) == err::Success; ++i) {
        Key child;
        // An ASSERT inside a void helper returns from this call of Collect only. The test is
        // marked failed, but the caller's loop goes on.
        ASSERT_EQ(key.OpenSubKey(name, Access::Read, child), err::Success);
        // Top-level keys get no leading backslash, so the paths read "CLSID", then
        // "CLSID\\{...}\\InprocServer32".
        Collect(child, path.empty() ? name : path + "\\" + name, entries);
    }
}

std::set<Entry> ClassesRoot()
{
    std::set<Entry> entries;
    Collect(Key::Root(RootKey::ClassesRoot), "", entries);
    // The root itself has no values, so Collect records it as ("", "(key)", ""). Dropping that
    // entry leaves only what lies below the root.
    entries.erase({"", "(key)", ""});
    return entries;
}

class RegistrationTest : public ::testing::Test {
protected:
    testsupport::ProgramResult Regsvr32(const std::vector<std::string>& arguments)
    {
        return testsupport::RunProgram(REGSVR32_PATH, arguments);
    }

    std::string LibraryPath()
    {
        std::string windowsPath;
        // canonical needs the library file to exist and resolves links before translation. If
        // translation fails, the expectation records it and the function still returns whatever
        // windowsPath holds.
        EXPECT_EQ(files::ToWindowsPath(std::filesystem::canonical(KORVANE_DLL_PATH).string(), windowsPath), err::Success);
        return windowsPath;
    }

    // Per-test scratch location, used for a missing library path and for a damaged registry
    // database.
    testsupport::TempPrefix prefix;
};

const std::string Clsid = "{25EB9676-0F17-4371-9BFB-45DCC2D43243}";
const std::string Libid = "{112F3AF9-3E53-4D50-97E7-73718471A61F}";
const std::string Iid = "{2AEBD577-766A-47D6-85C1-06D83F4242BE}";
const std::string AppId = "{BBDAF33F-20B3-4C6E-9B58-F6B46ECE7D42}";

TEST_F(RegistrationTest, WritesTheClassEntriesAndTheTypeLibrary)
{
    // With /s the program must report success through the exit code alone and write nothing to its
    // error stream.
    const auto result = Regsvr32({"/s", KORVANE_DLL_PATH});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const std::string path = LibraryPath();
    // HELPDIR is expected to be the library's folder: "C:\\lib\\k.dll" gives "C:\\lib". With no
    // backslash, find_last_of returns npos and substr keeps the whole path.
    const std::string folder = path.substr(0, path.find_last_of('\\'));
    const std::string classKey = "CLSID\\" + Clsid;
    // The set spells out the whole tree. The parents AppID, CLSID, TypeLib and Interface carry no
    // values, so each appears only as a "(key)" entry.
    const std::set<Entry> expected = {
        {"AppID", "(key)", ""},
        {"AppID\\" + AppId, "", "KorvaneEnterprise"},
        {"AppID\\KorvaneEnterprise.DLL", "AppID", AppId},
        {"KorvaneEnterprise.KorvaneEnte.1", "", "KorvaneEnterprise Class"},
        {"KorvaneEnterprise.KorvaneEnte.1\\CLSID", "", Clsid},
        {"KorvaneEnterprise.KorvaneEnterp", "", "KorvaneEnterprise Class"},
        {"KorvaneEnterprise.KorvaneEnterp\\CLSID", "", Clsid},
        {"KorvaneEnterprise.KorvaneEnterp\\CurVer", "", "KorvaneEnterprise.KorvaneEnte.1"},
        {"CLSID", "(key)", ""},
        {classKey, "", "KorvaneEnterprise Class"},
        {classKey, "AppID", AppId},
        {classKey + "\\ProgID", "", "KorvaneEnterprise.KorvaneEnte.1"},
        {classKey + "\\VersionIndependentProgID", "", "KorvaneEnterprise.KorvaneEnterp"},
        {classKey + "\\Programmable", "(key)", ""},
        {classKey + "\\InprocServer32", "", path},
        {classKey + "\\InprocServer32", "ThreadingModel", "Both"},
        {classKey + "\\TypeLib", "", Libid},
        // the type library's registration
        {"TypeLib", "(key)", ""},
        {"TypeLib\\" + Libid, "(key)", ""},
        {"TypeLib\\" + Libid + "\\1.0", "", "KorvaneEnterprise"},
        {"TypeLib\\" + Libid + "\\1.0\\0", "(key)", ""},
        {"TypeLib\\" + Libid + "\\1.0\\0\\win32", "", path},
        {"TypeLib\\" + Libid + "\\1.0\\FLAGS", "", "0"},
        {"TypeLib\\" + Libid + "\\1.0\\HELPDIR", "", folder},
        {"Interface", "(key)", ""},
        {"Interface\\" + Iid, "", "IKorvaneEnterprise"},
        {"Interface\\" + Iid + "\\ProxyStubClsid", "", "{00020424-0000-0000-C000-000000000046}"},
        {"Interface\\" + Iid + "\\ProxyStubClsid32", "", "{00020424-0000-0000-C000-000000000046}"},
        {"Interface\\" + Iid + "\\TypeLib", "", Libid},
        {"Interface\\" + Iid + "\\TypeLib", "Version", "1.0"},
    };
    EXPECT_EQ(ClassesRoot(), expected);
}

TEST_F(RegistrationTest, UnregistrationLeavesOnlyTheKeptKeys)
{
    // Registers first so that unregistration has its own entries to remove.
    ASSERT_EQ(Regsvr32({"/s", KORVANE_DLL_PATH}).exitCode, 0);
    // Another class's entries under the kept keys survive.
    Key other;
    // A key with no values under CLSID, standing for another class, which unregistration must
    // leave in place.
    ASSERT_EQ(Key::Create(RootKey::ClassesRoot, "CLSID\\{00000000-1111-2222-3333-444444444444}", Access::ReadWrite, other),
              err::Success);
    const auto result = Regsvr32({"/u", "/s", KORVANE_DLL_PATH});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // Only the four shared parents and the other class's key remain, so unregistration deletes
    // just the library's own subtrees.
    const std::set<Entry> expected = {
        {"AppID", "(key)", ""},
        {"CLSID", "(key)", ""},
        {"CLSID\\{00000000-1111-2222-3333-444444444444}", "(key)", ""},
        {"TypeLib", "(key)", ""},
        {"Interface", "(key)", ""},
    };
    EXPECT_EQ(ClassesRoot(), expected);
}

TEST_F(RegistrationTest, RegisteringTwiceReplacesTheClassKey)
{
    ASSERT_EQ(Regsvr32({"/s", KORVANE_DLL_PATH}).exitCode, 0);
    Key stale;
    // Adds a subkey that registration never writes, under the class key.
    ASSERT_EQ(Key::Create(RootKey::ClassesRoot, "CLSID\\" + Clsid + "\\Stale", Access::ReadWrite, stale), err::Success);
    ASSERT_EQ(Regsvr32({"/s", KORVANE_DLL_PATH}).exitCode, 0);
    Key check;
    // The second registration must have removed the whole class key before rewriting it, so the
    // extra subkey is gone.
    EXPECT_EQ(Key::Open(RootKey::ClassesRoot, "CLSID\\" + Clsid + "\\Stale", Access::Read, check), err::FileNotFound);
}

TEST_F(RegistrationTest, Regsvr32ReportsOutcomes)
{
    // Without /s the outcome is printed on standard output.
    const auto loud = Regsvr32({KORVANE_DLL_PATH});
    EXPECT_EQ(loud.exitCode, 0);
    EXPECT_NE(loud.out.find("DllRegisterServer in"), std::string::npos) << loud.out;
    EXPECT_NE(loud.out.find("succeeded."), std::string::npos) << loud.out;

    const auto missing = Regsvr32({(prefix.Path() / "missing.dll").string()});
    // A library that cannot be loaded gives exit code 3 and a message on the error stream.
    EXPECT_EQ(missing.exitCode, 3);
    EXPECT_NE(missing.err.find("failed to load"), std::string::npos) << missing.err;

    // No arguments, and an unknown switch, both give exit code 1.
    EXPECT_EQ(Regsvr32({}).exitCode, 1);
    EXPECT_EQ(Regsvr32({"/x", KORVANE_DLL_PATH}).exitCode, 1);
    // With /s even a load failure writes nothing to the error stream.
    EXPECT_EQ(Regsvr32({"/s", (prefix.Path() / "missing.dll").string()}).err, "");
}

TEST_F(RegistrationTest, RegistryFailureIsReported)
{
    // A registry database that cannot be read makes every entry fail.
    std::filesystem::create_directories(prefix.Path());
    // Fills the registry database with 8192 bytes of 'G', which the registry cannot read, so every
    // write the registration makes fails.
    std::ofstream(prefix.Path() / "registry.db") << std::string(8192, 'G');
    const auto result = Regsvr32({KORVANE_DLL_PATH});
    // A registration whose registry writes fail ends with exit code 5.
    EXPECT_EQ(result.exitCode, 5);
    EXPECT_NE(result.err.find("0x800703f1"), std::string::npos) << result.err; // the registry's own error, 1009
}

} // namespace
