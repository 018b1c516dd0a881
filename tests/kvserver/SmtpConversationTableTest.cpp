// The SMTP conversation in-process, as a table of what the client sends and every reply line it
// hears, fed as the connection server feeds it; the wire tests (SmtpConversationTest) cover the
// same conversation through the service's port.
#include "mail/SmtpConversation.h"
#include "support/TempPrefix.h"

#include <gtest/gtest.h>

namespace {

// Hosted: example.com, whose "later" the mail server cannot answer for now. Two recipients per
// message, 200 bytes, four counted refusals. Messages taken are kept in `delivered`.
kvserver::MailSide TestSide(std::vector<kvserver::ReceivedMessage>& delivered)
{
    kvserver::MailSide side;
    side.hostName = "gateway.test";
    // The EHLO reply announces this as "SIZE 200". A MAIL with SIZE=201 is refused 552, and a
    // 300-byte message is refused 552 after DATA.
    side.limits.messageBytes = 200;
    // With two places, the third and fourth hosted RCPTs in the table get 452. A repeated
    // recipient takes no place, as ARecipientGivenAgainIsKeptOnce shows.
    side.limits.recipients = 2;
    // The fourth counted refusal closes the conversation with 421. In the table, unknown commands,
    // bad greetings, out-of-order commands and recipients refused for good count. Refused senders,
    // for-now recipients and refused messages do not.
    side.limits.errors = 4;
    side.recipientReply = [](const std::string& recipient) {
        // This check must come before the suffix test, because this address also ends in
        // "@example.com" and would otherwise be accepted.
        if (recipient == "later@example.com")
            return kvserver::smtp::RecipientNotVerifiedNow;
        return recipient.ends_with("@example.com") ? kvserver::smtp::RecipientOk : kvserver::smtp::RelayingDenied;
    };
    // Every recipient is reported quick here. OnlyAnRcptThatMustAskTheMailServerWaits swaps in a
    // callback that is not.
    side.recipientReplyIsQuick = [](const std::string&) { return true; };
    // delivered is captured by reference, so the vector must outlive the returned side. The
    // fixture declares delivered before side, so it is built first.
    side.deliver = [&delivered](kvserver::ReceivedMessage message) {
        delivered.push_back(std::move(message));
        // This reply is the "250 2.0.0 queued" line the tables expect after a message's final dot.
        return kvserver::SmtpReply{250, "2.0.0", "queued"};
    };
    return side;
}

// Holds what one conversation produced: its reply lines split at CR LF, whether it asked to close,
// and whether the output ended on a line end.
struct Heard {
    std::vector<std::string> lines; // without their CR LF
    bool closed = false;
    bool whole = true; // every reply ended in CR LF
};

Heard Talk(const kvserver::MailSide& side, std::string input)
{
    kvserver::SmtpConversation conversation("192.0.2.1", side);
    std::string output;
    Heard heard;
    platform::net::FeedHandler(conversation, input, output, heard.closed);
    // This is checked before splitting, because the loop below also takes a last piece without CR
    // LF as a line and would hide a partial reply.
    heard.whole = output.empty() || output.ends_with("\r\n");
    for (std::size_t at = 0; at < output.size();) {
        // When no CR LF remains, find returns npos and min clamps end to the size, so an
        // unterminated tail becomes the last line. For example, "250 OK\r\n221 x\r\n" gives end=6
        // and at=8, then end=13 and at=15, which stops the loop.
        const std::size_t end = std::min(output.find("\r\n", at), output.size());
        heard.lines.push_back(output.substr(at, end - at));
        at = end + 2;
    }
    return heard;
}

using Lines = std::vector<std::string>;

// These are the four EHLO lines for this side. The host name comes first, then SIZE taken from
// limits.messageBytes. A hyphen after the code marks a continuation, and a space marks the last
// line.
const Lines Ehlo = {"250-gateway.test", "250-SIZE 200", "250-8BITMIME", "250 PIPELINING"};

// Appends more to a copy of first, so a case can name a shared prefix such as Ehlo once and add
// only its own lines.
Lines Then(Lines first, const Lines& more)
{
    first.insert(first.end(), more.begin(), more.end());
    return first;
}

class SmtpConversationTableTest : public ::testing::Test {
protected:
    testsupport::TempPrefix prefix; // the conversation logs what it refuses
    std::vector<kvserver::ReceivedMessage> delivered;
    // Members are built in declaration order, so delivered already exists when TestSide captures
    // it. Every test in the fixture reads deliveries from that one vector.
    const kvserver::MailSide side = TestSide(delivered);
};

TEST_F(SmtpConversationTableTest, EachLineIsAnsweredAsTheTableSays)
{
    // This is the shared opening of the cases that send a message: greeting, sender, one hosted
    // recipient and DATA. The four lines in accepted answer it.
    const std::string sent = "HELO c\r\nMAIL FROM:<a@b.test>\r\nRCPT TO:<jo@example.com>\r\nDATA\r\n";
    const Lines accepted = {"250 gateway.test", "250 2.1.0 sender OK", "250 2.1.5 recipient OK", "354 end data with <CR><LF>.<CR><LF>"};
    struct Case {
        const char* what;
        std::string in;
        Lines out;
        bool closed = false;
    };
    // Each case is one whole conversation, and its expected lines are every reply in order. In the
    // transaction case, "..dot" reaches delivery still stuffed, and the NOOP after QUIT gets no
    // reply. In the error-limit case, the counted refusals are FOO, the bare HELO, the early RCPT
    // and the relayed recipient. The successful HELO and MAIL between them do not clear the count.
    const Case cases[] = {
        {"greetings", "EHLO c\r\nHELO c\r\n", Then(Ehlo, {"250 gateway.test"})},
        {"a whole transaction, then QUIT", sent + "Subject: x\r\n\r\n..dot\r\n.\r\nQUIT\r\nNOOP\r\n",
         Then(accepted, {"250 2.0.0 queued", "221 2.0.0 gateway.test closing"}), true},
        {"verbs without case", "ehlo c\r\nmail from:<a@b.test>\r\nrcpt to:<jo@example.com>\r\nrset\r\nnoop\r\n",
         Then(Ehlo, {"250 2.1.0 sender OK", "250 2.1.5 recipient OK", "250 2.0.0 reset", "250 2.0.0 OK"})},
        {"out of order", "MAIL FROM:<a@b.test>\r\nRCPT TO:<jo@example.com>\r\nDATA\r\n",
         {"503 5.5.1 EHLO or HELO first", "503 5.5.1 MAIL first", "503 5.5.1 MAIL first"}},
        {"DATA's argument is looked at before the state", "DATA x\r\nHELO c\r\nMAIL FROM:<a@b.test>\r\nDATA\r\n",
         {"501 5.5.4 DATA takes no argument", "250 gateway.test", "250 2.1.0 sender OK", "554 5.5.1 no valid recipients"}},
        {"a greeting or RSET ends the transaction",
         "HELO c\r\nMAIL FROM:<a@b.test>\r\nHELO c\r\nRCPT TO:<jo@example.com>\r\nMAIL FROM:<a@b.test>\r\nRSET\r\nRCPT TO:<jo@example.com>\r\n",
         {"250 gateway.test", "250 2.1.0 sender OK", "250 gateway.test", "503 5.5.1 MAIL first", "250 2.1.0 sender OK", "250 2.0.0 reset",
          "503 5.5.1 MAIL first"}},
        {"a greeting needs a domain", "HELO\r\nEHLO  \r\n",
         {"501 5.5.4 a domain or address literal is needed", "501 5.5.4 a domain or address literal is needed"}},
        {"senders refused do not count towards the error limit",
         "HELO c\r\nMAIL FROM:a@b.test\r\nMAIL TO:<a@b.test>\r\nMAIL FROM:<a b@c.test>\r\nMAIL FROM:<a@b.test> SIZE=x\r\n"
         "MAIL FROM:<a@b.test> SIZE=201\r\nMAIL FROM:<a@b.test> AUTH=<>\r\nMAIL FROM:<> SIZE=200 body=8bitmime\r\nMAIL FROM:<a@b.test>\r\n",
         {"250 gateway.test", "501 5.1.7 bad sender address", "501 5.5.4 syntax: MAIL FROM:<address>", "501 5.1.7 bad sender address",
          "501 5.5.4 bad SIZE", "552 5.3.4 message size exceeds the limit", "555 5.5.4 parameter not recognised", "250 2.1.0 sender OK",
          "503 5.5.1 MAIL already given"}},
        {"recipients refused in form", "HELO c\r\nMAIL FROM:<a@b.test>\r\nRCPT jo@example.com\r\nRCPT TO:<jo>\r\nRCPT TO:<jo@example.com> NOTIFY=NEVER\r\n",
         {"250 gateway.test", "250 2.1.0 sender OK", "501 5.5.4 syntax: RCPT TO:<address>", "501 5.1.3 bad recipient address",
          "555 5.5.4 parameter not recognised"}},
        {"recipients refused for good or for now count only for good",
         "HELO c\r\nMAIL FROM:<a@b.test>\r\nRCPT TO:<x@elsewhere.test>\r\nRCPT TO:<later@example.com>\r\nRCPT TO:<jo@example.com>\r\n"
         "RCPT TO:<al@example.com>\r\nRCPT TO:<mo@example.com>\r\nRCPT TO:<later@example.com>\r\nFOO\r\nFOO\r\nNOOP\r\n",
         {"250 gateway.test", "250 2.1.0 sender OK", "550 5.7.1 relaying denied: not a hosted domain",
          "451 4.4.1 the mail server cannot verify this recipient now, try again later", "250 2.1.5 recipient OK", "250 2.1.5 recipient OK",
          "452 4.5.3 too many recipients", "452 4.5.3 too many recipients", "500 5.5.2 command not recognised",
          "500 5.5.2 command not recognised", "250 2.0.0 OK"}},
        {"unknown commands, a line too long, and the harmless ones", "NOOP\r\nFOO\r\n" + std::string(513, 'x') + "\r\nVRFY jo\r\nHELP\r\n",
         {"250 2.0.0 OK", "500 5.5.2 command not recognised", "500 5.5.2 line too long",
          "252 2.1.5 cannot verify, but will accept the message for hosted recipients", "214 2.0.0 EHLO HELO MAIL RCPT DATA RSET NOOP QUIT"}},
        {"the fourth counted refusal ends the conversation",
         "FOO\r\nHELO\r\nRCPT TO:<jo@example.com>\r\nHELO c\r\nMAIL FROM:<a@b.test>\r\nRCPT TO:<x@elsewhere.test>\r\nNOOP\r\n",
         {"500 5.5.2 command not recognised", "501 5.5.4 a domain or address literal is needed", "503 5.5.1 MAIL first",
          "250 gateway.test", "250 2.1.0 sender OK", "550 5.7.1 relaying denied: not a hosted domain",
          "421 4.7.0 gateway.test too many errors, closing"},
         true},
        {"messages refused do not count, and the session goes on after them",
         sent + "bare\nLF\r\n.\r\nMAIL FROM:<a@b.test>\r\nRCPT TO:<jo@example.com>\r\nDATA\r\n" + std::string(300, 'y') +
             "\r\n.\r\nFOO\r\nFOO\r\nFOO\r\nNOOP\r\n",
         Then(accepted, {"554 5.6.0 message refused: a bare CR or LF is not a line end", "250 2.1.0 sender OK", "250 2.1.5 recipient OK",
                         "354 end data with <CR><LF>.<CR><LF>", "552 5.3.4 message size exceeds the limit",
                         "500 5.5.2 command not recognised", "500 5.5.2 command not recognised", "500 5.5.2 command not recognised",
                         "250 2.0.0 OK"})},
    };
    // Each case runs in its own conversation, but all share one delivered vector. Case.closed
    // defaults to false, so only cases that name true expect the conversation to end.
    for (const Case& c : cases) {
        const Heard heard = Talk(side, c.in);
        EXPECT_EQ(heard.lines, c.out) << c.what;
        EXPECT_EQ(heard.closed, c.closed) << c.what;
        EXPECT_TRUE(heard.whole) << c.what;
    }
    // Only the whole transaction's message was handed on, as it travelled.
    ASSERT_EQ(delivered.size(), 1u);
    // Every conversation in Talk uses this client address. The kept data still has the stuffed
    // "..dot" line and lacks the final "." line.
    EXPECT_EQ(delivered[0].client, "192.0.2.1");
    EXPECT_EQ(delivered[0].sender, "a@b.test");
    EXPECT_EQ(delivered[0].recipients, std::vector<std::string>{"jo@example.com"});
    EXPECT_EQ(delivered[0].data, "Subject: x\r\n\r\n..dot\r\n");
}

} // namespace

namespace {

// An RCPT that the mail server has to answer goes to a worker however it is spelled: one answered
// on the connection loop would hold up every other conversation for the length of a callout.
TEST_F(SmtpConversationTableTest, OnlyAnRcptThatMustAskTheMailServerWaits)
{
    // A copy of the fixture's side in which only hosted recipients need the mail server's answer;
    // all other recipients stay quick.
    kvserver::MailSide asking = side;
    asking.recipientReplyIsQuick = [](const std::string& recipient) { return !recipient.ends_with("@example.com"); };
    kvserver::SmtpConversation conversation("192.0.2.1", asking);
    // Before HELO and MAIL, an RCPT is refused on state alone, so even a hosted recipient is
    // quick.
    EXPECT_TRUE(conversation.Quick("RCPT TO:<jo@example.com>")) << "refused before MAIL";
    bool close = false;
    // OnLine takes a line without its CR LF. Neither of these two lines closes the conversation,
    // so close is not checked.
    conversation.OnLine("HELO c", close);
    conversation.OnLine("MAIL FROM:<a@b.test>", close);
    struct Case {
        std::string line;
        bool quick;
    };
    // Only a well-formed RCPT of a hosted recipient waits, whatever its spacing or case. A bad
    // address, an unrecognised parameter or a line over the length limit is refused by form, so it
    // stays quick. NOOP and DATA are quick too.
    const Case cases[] = {
        {"RCPT TO:<jo@example.com>", false},
        {"RCPT  TO:<jo@example.com>  ", false},
        {"rcpt to:<jo@example.com>", false},
        {"RCPT TO:<jo@elsewhere.test>", true},
        {"RCPT TO:<jo>", true},
        {"RCPT TO:<jo@example.com> NOTIFY=NEVER", true},
        {"RCPT TO:<jo@example.com>" + std::string(600, ' '), true},
        {"NOOP", true},
        {"DATA", true},
    };
    // Each line is only asked about through Quick and is never fed with OnLine.
    for (const Case& c : cases)
        EXPECT_EQ(conversation.Quick(c.line), c.quick) << c.line;
}

} // namespace

namespace {

// A recipient given again, in any ASCII case, is kept once and answered 250 as the first time,
// without asking the mail side again; it takes no place of the recipient limit either.
TEST_F(SmtpConversationTableTest, ARecipientGivenAgainIsKeptOnce)
{
    kvserver::MailSide counting = side;
    int asked = 0;
    // The table side's reply is captured by value. The wrapper therefore answers exactly as
    // before, counting each time the conversation asks.
    counting.recipientReply = [&asked, reply = side.recipientReply](const std::string& recipient) {
        ++asked;
        return reply(recipient);
    };
    // jo is given three times, once in another case, and al once. That makes four 250 replies, yet
    // the two-recipient limit is never reached.
    const Heard heard = Talk(counting, "HELO c\r\nMAIL FROM:<a@b.test>\r\nRCPT TO:<jo@example.com>\r\nRCPT TO:<JO@Example.COM>\r\n"
                                       "RCPT TO:<jo@example.com>\r\nRCPT TO:<al@example.com>\r\nDATA\r\nx\r\n.\r\n");
    const Lines expected = {"250 gateway.test", "250 2.1.0 sender OK", "250 2.1.5 recipient OK", "250 2.1.5 recipient OK",
                            "250 2.1.5 recipient OK", "250 2.1.5 recipient OK", "354 end data with <CR><LF>.<CR><LF>", "250 2.0.0 queued"};
    EXPECT_EQ(heard.lines, expected);
    // The mail side is asked once for jo and once for al; the repeats are answered without asking.
    EXPECT_EQ(asked, 2);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].recipients, (std::vector<std::string>{"jo@example.com", "al@example.com"}));
}

} // namespace

namespace {

// A % or ! in a recipient's local part is a source route that a mail server behind the gateway
// might follow to elsewhere: refused for good unless the mail side allows them.
TEST_F(SmtpConversationTableTest, SourceRoutesAreRefusedUnlessAllowed)
{
    const std::string sent = "HELO c\r\nMAIL FROM:<a@b.test>\r\n";
    const Lines start = {"250 gateway.test", "250 2.1.0 sender OK"};
    const std::string refused = "550 5.1.3 source routes (% or ! in the local part) are not accepted";
    struct Case {
        std::string recipient;
        bool allowed;
        std::string reply;
    };
    // The same % and ! addresses are tried with allowSourceRoutes off and then on. A plain address
    // with a dot and a plus is accepted even when routes are off.
    const Case cases[] = {
        {"jo%elsewhere.test@example.com", false, refused},
        {"elsewhere.test!jo@example.com", false, refused},
        {"%@example.com", false, refused},
        {"jo%elsewhere.test@example.com", true, "250 2.1.5 recipient OK"},
        {"elsewhere.test!jo@example.com", true, "250 2.1.5 recipient OK"},
        {"jo.smith+tag@example.com", false, "250 2.1.5 recipient OK"},
    };
    for (const Case& c : cases) {
        kvserver::MailSide routes = side;
        routes.allowSourceRoutes = c.allowed;
        kvserver::SmtpConversation conversation("192.0.2.1", routes);
        // For the 550 cases, Quick is asked of a fresh conversation. Cases with any other reply
        // pass this check whatever Quick would say.
        EXPECT_TRUE(!c.reply.starts_with("550") || conversation.Quick("RCPT TO:<" + c.recipient + ">")) << c.recipient;
        // The greeting and sender come before the recipient, so the last reply is the one given
        // for the address itself.
        const Heard heard = Talk(routes, sent + "RCPT TO:<" + c.recipient + ">\r\n");
        EXPECT_EQ(heard.lines, Then(start, {c.reply})) << c.recipient << (c.allowed ? " allowed" : "");
    }
}

} // namespace

namespace {

// Gives times copies of line, for expecting runs of identical replies.
Lines Copies(const std::string& line, int times) { return Lines(static_cast<std::size_t>(times), line); }

// Joins line times times; a times of zero or less gives an empty string.
std::string Sent(const char* line, int times)
{
    std::string lines;
    for (int i = 0; i < times; ++i)
        lines += line;
    return lines;
}

// NOOP, RSET, VRFY, HELP and EHLO are answered, but only the first hundred between messages
// taken are free: each one beyond counts towards the error limit (four here).
TEST_F(SmtpConversationTableTest, HarmlessCommandsBeyondAHundredCountAsErrors)
{
    // One whole transaction, whose four replies are in taken. In the third case it is the message
    // taken that resets the free count.
    const std::string message = "MAIL FROM:<a@b.test>\r\nRCPT TO:<jo@example.com>\r\nDATA\r\nx\r\n.\r\n";
    const Lines taken = {"250 2.1.0 sender OK", "250 2.1.5 recipient OK", "354 end data with <CR><LF>.<CR><LF>", "250 2.0.0 queued"};
    struct Case {
        const char* what;
        std::string in;
        Lines out;
        bool closed;
    };
    // In the first case, 99 NOOPs stay within the hundred, so only the three FOOs count and the
    // conversation stays open. In the second, 100 NOOPs use up the allowance, and VRFY, HELP, RSET
    // and EHLO each count. EHLO is still answered in full before the 421. In the third, the later
    // 100 NOOPs would close the conversation had the message not reset the count.
    const Case cases[] = {
        {"a hundred are free", "HELO c\r\n" + Sent("NOOP\r\n", 99) + "FOO\r\nFOO\r\nFOO\r\n",
         Then(Then({"250 gateway.test"}, Copies("250 2.0.0 OK", 99)), Copies("500 5.5.2 command not recognised", 3)), false},
        {"the fourth beyond them ends the conversation",
         Sent("NOOP\r\n", 100) + "VRFY jo\r\nHELP\r\nRSET\r\nEHLO c\r\nNOOP\r\n",
         Then(Then(Copies("250 2.0.0 OK", 100),
                   {"252 2.1.5 cannot verify, but will accept the message for hosted recipients",
                    "214 2.0.0 EHLO HELO MAIL RCPT DATA RSET NOOP QUIT", "250 2.0.0 reset"}),
              Then(Ehlo, {"421 4.7.0 gateway.test too many errors, closing"})),
         true},
        {"a message taken makes them free again",
         "HELO c\r\n" + Sent("NOOP\r\n", 100) + message + Sent("NOOP\r\n", 100) + "FOO\r\nFOO\r\nFOO\r\n",
         Then(Then(Then(Then({"250 gateway.test"}, Copies("250 2.0.0 OK", 100)), taken), Copies("250 2.0.0 OK", 100)),
              Copies("500 5.5.2 command not recognised", 3)),
         false},
    };
    // closed is checked in every case because only the second ends with 421.
    for (const Case& c : cases) {
        const Heard heard = Talk(side, c.in);
        EXPECT_EQ(heard.lines, c.out) << c.what;
        EXPECT_EQ(heard.closed, c.closed) << c.what;
    }
}

} // namespace
