#include "../ObjectFixture.h"
#include "domain/config/Scramble.h"
#include "support/ScriptedPeer.h"
#include "text/ComputerName.h"

using namespace platform::com;
using namespace testsupport;

namespace {

// The envelope that the quarantine files start with; salvage replays these lines to the mail
// server as commands.
const std::string Commands = "MAIL FROM:<a@b.c>\r\nRCPT TO:<jo@example.com>\r\nDATA\r\n";

PeerConversation Smtp(std::vector<std::string> replies)
{
    // The conversation opens with a 220 greeting. The listed replies follow in order, and "250 ok"
    // answers anything sent beyond them.
    PeerConversation conversation{Reply("220 mail.example.com ready\r\n"), false, {}, Reply("250 ok\r\n"), true};
    for (std::string& reply : replies)
        conversation.replies.push_back(Reply(std::move(reply)));
    return conversation;
}

// One reply each for HELO, MAIL FROM, RCPT TO, DATA, the end of the message and QUIT.
const std::vector<std::string> Accepting = {"250 hello\r\n", "250 ok\r\n", "250 ok\r\n", "354 go on\r\n", "250 queued\r\n",
                                            "221 bye\r\n"};

class SalvageTest : public ObjectFixture {
protected:
    void SetUp() override
    {
        ObjectFixture::SetUp();
        // Sets different hosts for the mail server and the filtering service, so each peer sees
        // only its own traffic even though both use the same mapped port.
        SetConfigText("MailServerName", "127.0.0.2");
        SetConfigText("KorvaneServer", "127.0.0.1");
        SetConfigDword("Debug Mode", 1);
    }

    // Runs the salvage with the filtering service on 127.0.0.1 and the mail server on 127.0.0.2,
    // both on the same mapped port 25.
    void Salvage(korvane::KorvaneEnterprise& object, const std::u16string& id, PeerConversation smtp)
    {
        service = std::make_unique<ScriptedPeer>(
            std::vector<PeerConversation>{PeerConversation{Reply("220 ready\r\n"), false, {}, Reply("+OK\r\n")}});
        mail = std::make_unique<ScriptedPeer>(std::vector<PeerConversation>{std::move(smtp)}, "127.0.0.2", service->Port());
        MapPort(25, service->Port());
        Bstr messageId(id);
        EXPECT_EQ(object.SalvageMsg(messageId.Get()), S_OK);
        // Stopping both peers before the assertions makes Received and Connections final.
        mail->Stop();
        service->Stop();
    }

    std::vector<std::string> Deletions() const
    {
        std::vector<std::string> deletions;
        for (const std::string& conversation : service->Received()) {
            const std::size_t at = conversation.find("KVE 1.0DEL");
            if (at != std::string::npos)
                deletions.push_back(conversation.substr(at, conversation.find("\r\n", at) + 2 - at));
        }
        return deletions;
    }

    // The greeting uses the local computer name, so expected text is built from it rather than
    // written out.
    std::string Helo() const { return "HELO " + platform::ComputerName() + "\r\n"; }

    std::unique_ptr<ScriptedPeer> service, mail;
};

TEST_F(SalvageTest, DeliversTheFileByteForByteThenAsksForTheDeletion)
{
    PutFile("jo/a@b.c/m1.tmp", Commands + "Subject: hi\r\n\r\nfirst\r\n\r\nafter an empty line\r\n");
    korvane::KorvaneEnterprise& object = SignedIn("jo");
    ASSERT_EQ(object.Refresh(), S_OK);
    ASSERT_EQ(object.MessageIndex().size(), 1u);
    Salvage(object, u"m1", Smtp(Accepting));
    ASSERT_EQ(mail->Received().size(), 1u);
    // The file goes unchanged after HELO, empty lines included. A line holding one space is then
    // added before the closing ".", followed by QUIT.
    EXPECT_EQ(mail->Received()[0], Helo() + Commands + "Subject: hi\r\n\r\nfirst\r\n\r\nafter an empty line\r\n \r\n.\r\nQUIT\r\n");
    // The DEL payload is the id "m1", whose 2 bytes give the length field 0000000002.
    EXPECT_EQ(Deletions(), std::vector<std::string>{"KVE 1.0DEL0000000002m1\r\n"});
    // A successful delivery removes the message from the index, on top of the deletion request.
    EXPECT_TRUE(object.MessageIndex().empty());
}

TEST_F(SalvageTest, AuthLoginWhenAUserNameIsSet)
{
    SetConfigText("UserName", "gateway");
    // The password is stored scrambled, but the mail server receives the encoding of the plain
    // value.
    SetConfigText("Password", korvane::ScrambleWhole("pw"));
    PutFile("jo/a@b.c/m1.tmp", Commands + "body");
    korvane::KorvaneEnterprise& object = SignedIn("jo");
    Salvage(object, u"m1", Smtp({"250 hello\r\n", "334 VXNlcm5hbWU6\r\n", "334 UGFzc3dvcmQ6\r\n", "235 ok\r\n", "250 ok\r\n",
                                 "250 ok\r\n", "354 go on\r\n", "250 queued\r\n", "221 bye\r\n"}));
    // AUTH LOGIN is sent right after HELO and before the envelope, followed by one encoded line
    // for the user name and one for the password.
    EXPECT_EQ(mail->Received().at(0), Helo() + "AUTH LOGIN\r\nZ2F0ZXdheQ==\r\ncHc=\r\n" + Commands + "body \r\n.\r\nQUIT\r\n");
    EXPECT_EQ(Deletions().size(), 1u);
}

// An answer of AUTH LOGIN is one line however long: a line break after 76 characters, as MIME
// bodies have them, would end the password early.
TEST_F(SalvageTest, AuthLoginSendsALongPasswordOnOneLine)
{
    const std::string password(60, 'p');
    SetConfigText("UserName", "gateway");
    SetConfigText("Password", korvane::ScrambleWhole(password));
    PutFile("jo/a@b.c/m1.tmp", Commands + "body");
    korvane::KorvaneEnterprise& object = SignedIn("jo");
    Salvage(object, u"m1", Smtp({"250 hello\r\n", "334 VXNlcm5hbWU6\r\n", "334 UGFzc3dvcmQ6\r\n", "235 ok\r\n", "250 ok\r\n",
                                 "250 ok\r\n", "354 go on\r\n", "250 queued\r\n", "221 bye\r\n"}));
    std::string encoded;
    for (int i = 0; i < 20; ++i)
        encoded += "cHBw"; // "ppp"
    EXPECT_EQ(mail->Received().at(0), Helo() + "AUTH LOGIN\r\nZ2F0ZXdheQ==\r\n" + encoded + "\r\n" + Commands + "body \r\n.\r\nQUIT\r\n");
    EXPECT_EQ(Deletions().size(), 1u);
}

TEST_F(SalvageTest, RefusedPasswordSendsNothingMoreAndKeepsTheMessage)
{
    SetConfigText("UserName", "gateway");
    PutFile("jo/a@b.c/m1.tmp", Commands + "body\r\n");
    korvane::KorvaneEnterprise& object = SignedIn("jo");
    object.Refresh();
    // No Password setting is stored, so the password answer is an empty line; the 535 that follows
    // ends the exchange with no QUIT.
    Salvage(object, u"m1", Smtp({"250 hello\r\n", "334\r\n", "334\r\n", "535 authentication failed\r\n"}));
    EXPECT_EQ(mail->Received().at(0), Helo() + "AUTH LOGIN\r\nZ2F0ZXdheQ==\r\n\r\n");
    EXPECT_TRUE(Deletions().empty());
    EXPECT_EQ(object.MessageIndex().size(), 1u);
    EXPECT_NE(LogText().find("the mail server refused the user name and password"), std::string::npos);
}

TEST_F(SalvageTest, AMessageTheServerDoesNotAcceptStaysInTheQuarantine)
{
    PutFile("jo/a@b.c/m1.tmp", Commands + "body\r\n");
    korvane::KorvaneEnterprise& object = SignedIn("jo");
    object.Refresh();
    Salvage(object, u"m1", Smtp({"250 hello\r\n", "250 ok\r\n", "250 ok\r\n", "354 go on\r\n", "554 rejected\r\n", "221 bye\r\n"}));
    // A 554 after the message still closes the session with QUIT, but no deletion is asked for.
    EXPECT_NE(mail->Received().at(0).find(".\r\nQUIT\r\n"), std::string::npos);
    EXPECT_TRUE(Deletions().empty());
    EXPECT_EQ(object.MessageIndex().size(), 1u);
}

// A refused DATA ends the delivery with QUIT: a message line sent now would be a command.
TEST_F(SalvageTest, ARefusedDataSendsNothingOfTheMessage)
{
    // Since the envelope already ends in DATA, the extra RCPT line is message content.
    PutFile("jo/a@b.c/m1.tmp", Commands + "RCPT TO:<other@example.net>\r\nbody\r\n");
    korvane::KorvaneEnterprise& object = SignedIn("jo");
    object.Refresh();
    Salvage(object, u"m1", Smtp({"250 hello\r\n", "250 ok\r\n", "250 ok\r\n", "503 no valid recipients\r\n", "221 bye\r\n"}));
    EXPECT_EQ(mail->Received().at(0), Helo() + Commands + "QUIT\r\n");
    EXPECT_TRUE(Deletions().empty());
    EXPECT_EQ(object.MessageIndex().size(), 1u);
    EXPECT_NE(LogText().find("the mail server refused DATA"), std::string::npos);
}

TEST_F(SalvageTest, DamagedFiles)
{
    // A case gives the file, what follows HELO, how many DEL frames to expect, and the mail
    // server's replies.
    struct Case {
        std::string file;
        std::string sent; // what follows HELO
        std::size_t deletions;
        std::vector<std::string> replies; // after the greeting; "250 ok" to the rest
    };
    const Case cases[] = {
        {Commands + "one\r\n.\r\ntwo\r\n", Commands + "one\r\n..\r\ntwo\r\n \r\n.\r\nQUIT\r\n", 1, Accepting},
        {Commands + "no final line end", Commands + "no final line end \r\n.\r\nQUIT\r\n", 1, Accepting},
        {"MAIL FROM:<a@b.c>\r\nRCPT TO:<x@y.z>\r\n", "MAIL FROM:<a@b.c>\r\nRCPT TO:<x@y.z>\r\nQUIT\r\n", 0, {}},
        {"\r\n\nMAIL FROM:<a@b.c>\r\nDATA\r\nx\r\n", "MAIL FROM:<a@b.c>\r\nDATA\r\nx\r\n \r\n.\r\nQUIT\r\n", 1,
         {"250 hello\r\n", "250 ok\r\n", "354 go on\r\n", "250 queued\r\n", "221 bye\r\n"}},
    };
    int row = 0;
    for (const Case& c : cases) {
        const std::string id = "d" + std::to_string(row++);
        PutFile("jo/a@b.c/" + id + ".tmp", c.file);
        Salvage(SignedIn("jo"), std::u16string(id.begin(), id.end()), Smtp(c.replies));
        ASSERT_EQ(mail->Received().size(), 1u) << id;
        EXPECT_EQ(mail->Received()[0], Helo() + c.sent) << id;
        EXPECT_EQ(Deletions().size(), c.deletions) << id;
    }
}

TEST_F(SalvageTest, AnIdInTwoFoldersIsDeliveredTwice)
{
    PutFile("jo/a@b.c/dup.tmp", Commands + "one\r\n");
    PutFile("jo/c@d.e/dup.tmp", Commands + "two\r\n");
    korvane::KorvaneEnterprise& object = SignedIn("jo");
    Salvage(object, u"dup", Smtp(Accepting));
    EXPECT_EQ(mail->Received().size(), 2u);
    EXPECT_EQ(Deletions().size(), 2u);
}

TEST_F(SalvageTest, NoFileNoConnection)
{
    PutFile("jo/a@b.c/m1.tmp", Commands + "body\r\n");
    PutFile("secret.tmp", Commands + "outside\r\n");
    // The ids cover a missing file, paths that climb out of the user folder, ".." itself, an empty
    // id and an id with a folder part. None of them may open a connection to the mail server.
    for (const std::u16string id : {u"missing", u"..\\..\\secret", u"..", u"", u"a@b.c\\m1"}) {
        Salvage(SignedIn("jo"), id, Smtp(Accepting));
        EXPECT_EQ(mail->Connections(), 0);
        EXPECT_TRUE(Deletions().empty());
    }
    Salvage(NewObject(), u"m1", Smtp(Accepting));
    EXPECT_EQ(mail->Connections(), 0) << "nobody signed in";
}

} // namespace
