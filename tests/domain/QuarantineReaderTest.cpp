// The quarantine reader on a session value alone, as the filtering service's mail side and the
// digests use it: no web object, no COM.
#include "domain/config/ConfigKeyNames.h"
#include "domain/quarantine/HeaderLine.h"
#include "domain/quarantine/QuarantineReader.h"
#include "registry/Registry.h"
#include "support/TempPrefix.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace {

class QuarantineReaderTest : public ::testing::Test {
protected:
    // Lays a quarantined file under Spam/<relative> below drive_c, in the form the reader parses:
    // a MAIL FROM envelope line with the sender, then DATA and the message.
    void Put(const std::string& relative, const std::string& sender)
    {
        const auto path = prefix.Path() / "drive_c" / "Spam" / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << "MAIL FROM:<" << sender << ">\r\nDATA\r\nSubject: Hi\r\n\r\nBody\r\n";
    }

    // Only the user id is set and the settings stay default, so the reader has to load them
    // itself.
    static korvane::Session SessionOf(const std::string& userId)
    {
        korvane::Session session;
        session.userId = userId;
        return session;
    }

    testsupport::TempPrefix prefix;
};

TEST_F(QuarantineReaderTest, EachSessionReadsItsOwnUsersQuarantine)
{
    using namespace platform::registry;
    Key key;
    ASSERT_EQ(Key::Create(RootKey::LocalMachine, korvane::config::KeyPath, Access::ReadWrite, key), platform::err::Success);
    // Only MailPath is stored; the reader looks for each user's messages beneath it, for example
    // jo's under Spam/jo.
    ASSERT_EQ(key.SetString(korvane::config::MailPath, "C:\\Spam\\"), platform::err::Success);
    // The file name without ".tmp" is the id that HeaderOf and Message take ("m1" here).
    Put("jo/jo@example.com/m1.tmp", "a@b.c");
    Put("jo/jo@example.com/m2.tmp", "d@e.f");
    Put("ann/ann@example.com/m3.tmp", "g@h.i");

    korvane::Session jo = SessionOf("jo"), ann = SessionOf("ann");
    korvane::QuarantineReader joReader(jo), annReader(ann);
    EXPECT_EQ(joReader.Count(), 2);
    EXPECT_EQ(annReader.Count(), 1);
    EXPECT_EQ(jo.settings.quarantineRoot, "C:\\Spam\\") << "the reader loaded the session's settings";
    EXPECT_EQ(annReader.HeaderOf("m1"), "") << "another user's message is not found";
    const auto header = joReader.HeaderOf("m1");
    ASSERT_TRUE(header);
    // A header line begins with "005" and then the sender; only its first eight characters are
    // compared.
    EXPECT_EQ(header->substr(0, 8), "005a@b.c");
    EXPECT_NE(joReader.Message("m2")->find("MAIL FROM:<d@e.f>"), std::string::npos);

    // The index stands until it is refreshed.
    Put("jo/jo@example.com/m4.tmp", "j@k.l");
    // The count stays at 2 because the reader indexed the folder earlier and does not rescan it
    // until Refresh.
    EXPECT_EQ(joReader.Count(), 2);
    joReader.Refresh();
    EXPECT_EQ(joReader.Count(), 3);
}

TEST_F(QuarantineReaderTest, ASessionWithoutUserReadsNothing)
{
    Put("jo/jo@example.com/m1.tmp", "a@b.c");
    // A default session has no user id, so every query comes back empty (nullopt, or a count of
    // zero) even though a quarantine root is set.
    korvane::Session nobody;
    nobody.settings.quarantineRoot = "C:\\Spam\\";
    korvane::QuarantineReader reader(nobody);
    EXPECT_EQ(reader.Headers(), std::nullopt);
    EXPECT_EQ(reader.HeadersByNumber(1, 5), std::nullopt);
    EXPECT_EQ(reader.Message("m1"), std::nullopt);
    EXPECT_EQ(reader.Count(), 0);
}

TEST_F(QuarantineReaderTest, SettingsGivenInTheSessionStandWhileTheKeyHoldsNone)
{
    Put("jo/jo@example.com/m1.tmp", "a@b.c");
    korvane::Session jo = SessionOf("jo");
    // The key is never written in this test, so the root set in the session is the one the reader
    // uses.
    jo.settings.quarantineRoot = "C:\\Spam\\";
    korvane::QuarantineReader reader(jo);
    EXPECT_EQ(reader.Count(), 1);
    EXPECT_EQ(reader.Headers()->substr(0, 8), "005a@b.c");
}

} // namespace
