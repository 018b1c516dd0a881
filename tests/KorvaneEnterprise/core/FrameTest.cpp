// The frame that every method shares: settings load, debug log, current user and the COM
// boundary, tested on the object's own code in this process.
#include "core/ClassFactory.h"
#include "domain/log/DebugLog.h"
#include "core/KorvaneEnterprise.h"
#include "domain/config/Settings.h"
#include "KorvaneEnterprise/internal/ResultString.h"
#include "core/TypeLibraryData.h"
#include "registry/Registry.h"
#include "domain/config/ConfigKeyNames.h"
#include "domain/config/Scramble.h"
#include "support/TempPrefix.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>

using namespace platform;
using namespace platform::registry;
using namespace platform::com;

namespace {

class FrameTest : public ::testing::Test {
protected:
    // Creates the configuration key, or a sub-key of it, if absent and opens it for writing, so
    // tests can store what a reload should see.
    Key ConfigKey(const std::string& sub = "")
    {
        Key key;
        const std::string path = std::string(korvane::config::KeyPath) + (sub.empty() ? "" : "\\" + sub);
        EXPECT_EQ(Key::Create(RootKey::LocalMachine, path, Access::ReadWrite, key), err::Success);
        return key;
    }

    // Reads the debug log file whole. When no file exists, the result is empty.
    std::string LogContents()
    {
        std::ifstream in(prefix.Path() / "drive_c" / "quill.txt", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Instances are kept in objects, so the returned reference stays valid for the whole test.
    korvane::KorvaneEnterprise& NewObject()
    {
        ComPtr<IDispatch> dispatch;
        EXPECT_EQ(korvane::TheClassFactory().CreateInstance(nullptr, IID_IDispatch, dispatch.Receive()), S_OK);
        objects.push_back(std::move(dispatch));
        return *static_cast<korvane::KorvaneEnterprise*>(static_cast<korvane::IKorvaneEnterprise*>(objects.back().Get()));
    }

    testsupport::TempPrefix prefix;
    std::vector<ComPtr<IDispatch>> objects;
};

TEST_F(FrameTest, TheDispatchBindingsFollowTheTypeLibrary)
{
    // Compares the dispatcher's bindings with the type library's description in one call, and any
    // mismatch fails here.
    EXPECT_TRUE(korvane::KorvaneDispatcher().BindingsMatchDescription());
}

TEST_F(FrameTest, FirstReloadCreatesTheKeyEmptyAndReadsNothing)
{
    korvane::Settings settings;
    settings.quarantineRoot = "kept";
    // With no configuration key yet, the reload leaves the field as it was.
    korvane::ReloadSettings(settings);
    EXPECT_EQ(settings.quarantineRoot, "kept");
    Key key;
    EXPECT_EQ(Key::Open(RootKey::LocalMachine, korvane::config::KeyPath, Access::Read, key), err::Success);
    // The first reload creates only the main key, and Domains does not exist yet.
    EXPECT_EQ(Key::Open(RootKey::LocalMachine, std::string(korvane::config::KeyPath) + "\\Domains", Access::Read, key),
              err::FileNotFound);
    // Values stored afterwards are read by the next reload; Threads and Domains are made then.
    ConfigKey().SetString("MailPath", "C:\\Spam\\");
    korvane::ReloadSettings(settings);
    EXPECT_EQ(settings.quarantineRoot, "C:\\Spam\\");
    EXPECT_EQ(Key::Open(RootKey::LocalMachine, std::string(korvane::config::KeyPath) + "\\Domains", Access::Read, key),
              err::Success);
    // Domains now exists but is empty, which gives an empty list.
    EXPECT_TRUE(settings.domains.empty());
}

TEST_F(FrameTest, ReloadReadsEveryValue)
{
    Key key = ConfigKey();
    key.SetString("MailPath", "C:\\Spam\\");
    key.SetString("MailServerName", "mail.example.com");
    key.SetString("UserName", "gateway");
    key.SetString("Password", korvane::ScrambleWhole("s3cret"));
    key.SetString("Program Path", "C:\\Korvane\\");
    key.SetString("KorvaneServer", "127.0.0.1");
    key.SetString("AdminPwd", korvane::ScrambleWhole("admin!"));
    key.SetDword("Debug Mode", 0);
    ConfigKey("Threads").SetDword("Waiting", 3);
    // 0xFFFFFFFF read as a signed count gives -1, the same value as a counter that was never read.
    ConfigKey("Threads").SetDword("Processing", 0xFFFFFFFF);
    Key domains = ConfigKey("Domains");
    domains.SetString("b.com", "");
    // Domains are stored as value names, and each comes back with a trailing colon, in the order
    // they are enumerated: b.com before a.com here.
    domains.SetString("a.com", "");

    korvane::Settings settings;
    korvane::ReloadSettings(settings);
    EXPECT_EQ(settings.quarantineRoot, "C:\\Spam\\");
    EXPECT_EQ(settings.mailServerHost, "mail.example.com");
    EXPECT_EQ(settings.mailUserName, "gateway");
    EXPECT_EQ(settings.mailPassword, "s3cret");
    EXPECT_EQ(settings.programFolder, "C:\\Korvane\\");
    EXPECT_EQ(settings.filteringServiceHost, "127.0.0.1");
    EXPECT_EQ(settings.adminPasswordStored, korvane::ScrambleWhole("admin!"));
    EXPECT_EQ(settings.waitingCount, 3);
    EXPECT_EQ(settings.processingCount, -1);
    EXPECT_EQ(settings.domains, (std::vector<std::string>{"b.com:", "a.com:"}));
}

TEST_F(FrameTest, UnreadableValuesKeepWhatWasLoaded)
{
    Key key = ConfigKey();
    key.SetString("MailServerName", "mail.example.com");
    key.SetString("Password", korvane::ScrambleWhole("first"));
    korvane::Settings settings;
    korvane::ReloadSettings(settings);
    ASSERT_EQ(settings.mailServerHost, "mail.example.com");

    // Neither a deleted value nor a value that fails to read clears what the earlier reload
    // loaded.
    key.DeleteValue("MailServerName");
    key.SetString("Password", std::string(256, 'x')); // too long for its buffer
    key.SetString("MailPath", std::string(255, 'p')); // just fits
    korvane::ReloadSettings(settings);
    EXPECT_EQ(settings.mailServerHost, "mail.example.com");
    EXPECT_EQ(settings.mailPassword, "first");
    EXPECT_EQ(settings.quarantineRoot, std::string(255, 'p'));
}

TEST_F(FrameTest, CountersStartUnread)
{
    ConfigKey();
    korvane::Settings settings;
    korvane::ReloadSettings(settings);
    // -1 marks a counter whose value was never read.
    EXPECT_EQ(settings.waitingCount, -1);
    EXPECT_EQ(settings.processingCount, -1);
}

TEST_F(FrameTest, ALongDomainNameEndsTheDomainList)
{
    Key domains = ConfigKey("Domains");
    domains.SetString("first.com", "");
    // The 256-character name ends the enumeration, so never.com is not read either. The stale
    // entry is replaced, not kept.
    domains.SetString(std::string(255, 'd'), "");
    domains.SetString(std::string(256, 'e'), "");
    domains.SetString("never.com", "");
    korvane::Settings settings;
    settings.domains = {"stale:"};
    korvane::ReloadSettings(settings);
    EXPECT_EQ(settings.domains, (std::vector<std::string>{"first.com:", std::string(255, 'd') + ":"}));
}

TEST_F(FrameTest, LogMsgWritesNothingBeforeAnyReload)
{
    ConfigKey().SetDword("Debug Mode", 1);
    korvane::KorvaneEnterprise& object = NewObject();
    Bstr message(u"hello");
    // LogMsg reports success even when it writes nothing.
    EXPECT_EQ(object.LogMsg(message.Get()), S_OK);
    // Without a reload the debug switch is still off, even though Debug Mode is 1 in the registry.
    EXPECT_FALSE(std::filesystem::exists(prefix.Path() / "drive_c" / "quill.txt"));
}

TEST_F(FrameTest, LogLineFormat)
{
    ConfigKey().SetDword("Debug Mode", 1);
    korvane::Settings settings;
    korvane::ReloadSettings(settings);
    korvane::KorvaneEnterprise& object = NewObject();
    Bstr message(u"x");
    ASSERT_EQ(object.LogMsg(message.Get()), S_OK);
    Bstr twoLines(u"a\nb");
    ASSERT_EQ(object.LogMsg(twoLines.Get()), S_OK);
    const std::regex line(R"((0[1-9]|1[0-2])-(0[1-9]|[12]\d|3[01])-\d\d ([01]\d|2[0-3]):[0-5]\d:[0-5]\d : )");
    const std::string log = LogContents();
    // Each line is a 20-character stamp (MM-DD-YY HH:MM:SS plus " : ") followed by the text and
    // CRLF. That gives 20+3 for "x" and 20+6 for "a\nb", whose lone LF becomes CRLF.
    ASSERT_EQ(log.size(), 2 * 20 + 3 + 6) << log;
    EXPECT_TRUE(std::regex_search(log.substr(0, 20), line)) << log;
    EXPECT_EQ(log.substr(20, 3), "x\r\n");
    EXPECT_EQ(log.substr(43), "a\r\nb\r\n");
}

TEST_F(FrameTest, TheLastLoadDecidesTheDebugSwitch)
{
    ConfigKey().SetDword("Debug Mode", 1);
    korvane::Settings one, two;
    korvane::ReloadSettings(one);
    // The debug switch is shared by all Settings objects, so only the later of two loads counts.
    EXPECT_EQ(korvane::DebugSwitch(), 1u);
    ConfigKey().SetDword("Debug Mode", 0);
    korvane::ReloadSettings(two);
    EXPECT_EQ(korvane::DebugSwitch(), 0u);
    korvane::DebugLog("not written");
    EXPECT_FALSE(std::filesystem::exists(prefix.Path() / "drive_c" / "quill.txt"));
}

TEST_F(FrameTest, CurrentUser)
{
    korvane::KorvaneEnterprise& object = NewObject();
    EXPECT_EQ(object.CurrentUserId(), "");
    Bstr admin(u"admin");
    EXPECT_EQ(object.SetCurrentUser(admin.Get()), S_OK);
    EXPECT_EQ(object.CurrentUserId(), "admin");
    EXPECT_EQ(object.SetCurrentUser(nullptr), S_OK);
    EXPECT_EQ(object.CurrentUserId(), "");
    Bstr jo(u"jo");
    object.SetCurrentUser(jo.Get());
    EXPECT_EQ(object.Logoff(), S_OK);
    EXPECT_EQ(object.CurrentUserId(), "");
}

TEST_F(FrameTest, Cp1252CrossesTheBoundaryBothWays)
{
    korvane::KorvaneEnterprise& object = NewObject();
    Bstr user(u"jos\u00E9\u20AC\u4E2D");
    object.SetCurrentUser(user.Get());
    // The user id is held in Windows-1252: é stays 0xE9, € becomes 0x80, and the CJK character,
    // which that code page lacks, becomes '?'.
    EXPECT_EQ(object.CurrentUserId(), "jos\xE9\x80?");

    BSTR result = nullptr;
    ASSERT_EQ(korvane::ToResultString("jos\xE9\x80", Out<BSTR>(&result)), S_OK);
    EXPECT_EQ(BstrView(result), u"jos\u00E9\u20AC");
    FreeBstr(result);
    result = nullptr;
    ASSERT_EQ(korvane::ToResultString("", Out<BSTR>(&result)), S_OK);
    // An empty string still yields a real BSTR of length 0, not null.
    ASSERT_NE(result, nullptr) << "an empty result is an empty BSTR";
    EXPECT_EQ(BstrLength(result), 0u);
    FreeBstr(result);
}

} // namespace
