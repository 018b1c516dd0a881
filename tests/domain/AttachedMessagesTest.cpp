// What a lesson and a report of missed spam hand to the scanner: the message part of a quarantine
// file without its dot-stuffing, and the messages attached whole to a report.
#include "domain/quarantine/QuarantineLayout.h"
#include "domain/verdict/MessageText.h"

#include <gtest/gtest.h>

using namespace korvane;

namespace {

TEST(QuarantinedMessageTest, TheMessageFollowsTheDataLine)
{
    struct Case {
        std::string file;
        std::optional<std::string> message;
    };
    const Case cases[] = {
        {"MAIL FROM:<a@b.c>\r\nRCPT TO:<d@e.f>\r\nDATA\r\nSubject: x\r\n\r\nbody\r\n", "Subject: x\r\n\r\nbody\r\n"},
        // Older files begin with the HELO of their arrival.
        {"HELO mx\r\nMAIL FROM:<>\r\nRCPT TO:<d@e.f>\r\nDATA\r\nx\r\n", "x\r\n"},
        {"MAIL FROM:<a@b.c>\r\nDATA\r\n", ""},
        // Only a whole line "DATA" ends the commands.
        {"MAIL FROM:<DATA@b.c>\r\nRCPT TO:<d@e.f>\r\nDATA\r\nDATA\r\n", "DATA\r\n"},
        {"MAIL FROM:<a@b.c>\r\nRCPT TO:<d@e.f>\r\n", std::nullopt},
        {"MAIL FROM:<a@b.c>\nDATA\nbody\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto message = MessageAfterCommands(c.file);
        ASSERT_EQ(message.has_value(), c.message.has_value()) << c.file;
        if (message) {
            EXPECT_EQ(*message, *c.message) << c.file;
        }
    }
    EXPECT_EQ(Unstuffed("..\r\n.a\r\n..b\r\nc.\r\n"), ".\r\na\r\n.b\r\nc.\r\n");
}

std::string Report(const std::string& parts) { return "From: jo@example.com\r\nSubject: missed\r\n" + parts; }

TEST(AttachedMessagesTest, MessagesAttachedWholeAreFound)
{
    const std::string spam = "From: offers@cheap.example\r\nSubject: Cheap watches\r\n\r\nBest prices.\r\n";
    const std::string other = "From: x@y.example\r\nSubject: Another\r\n\r\nMore.\r\n";
    // The line break before a delimiter belongs to the delimiter.
    const std::string spamPart = spam.substr(0, spam.size() - 2);
    struct Case {
        const char* name;
        std::string message;
        std::vector<std::string> attached;
    };
    const Case cases[] = {
        {"one attached",
         Report("Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\nContent-Type: text/plain\r\n\r\nSee below.\r\n"
                "--b1\r\nContent-Type: message/rfc822\r\n\r\n" + spam + "--b1--\r\n"),
         {spamPart}},
        {"two, one of them base64 and nested",
         Report("Content-Type: multipart/mixed; boundary=outer\r\n\r\n--outer\r\nContent-Type: MESSAGE/RFC822; name=a.eml\r\n\r\n" +
                spam + "--outer\r\nContent-Type: multipart/mixed; boundary=\"inner\"\r\n\r\n--inner\r\nContent-Type: message/rfc822\r\n"
                "Content-Transfer-Encoding: base64\r\n\r\n"
                "RnJvbTogeEB5LmV4YW1wbGUNClN1YmplY3Q6IEFub3RoZXINCg0KTW9yZS4NCg==\r\n--inner--\r\n--outer--\r\n"),
         {spamPart, other}},
        {"no attachment",
         Report("Content-Type: multipart/mixed; boundary=b1\r\n\r\n--b1\r\nContent-Type: text/plain\r\n\r\nNothing.\r\n--b1--\r\n"),
         {}},
        // A forwarded message inline is no attachment; nor is the report itself.
        {"not multipart", Report("Content-Type: message/rfc822\r\n\r\n" + spam), {}},
        {"a multipart without its boundary", Report("Content-Type: multipart/mixed\r\n\r\n--b1\r\n\r\n"), {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AttachedMessages(c.message), c.attached) << c.name;
}

} // namespace
