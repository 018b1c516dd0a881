// The SMTP conversation meets whatever a client on the network sends: commands, arguments and
// message data, in any order. The bytes are fed by the connection server's own feeder (lines, or
// raw pieces while a message comes). Every reply must be whole SMTP reply lines, and a message
// handed on must hold only CR LF line ends, never the final dot, and stay within the size limit.
#include "FuzzInput.h"
#include "mail/SmtpConversation.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

constexpr std::size_t MessageBytes = 4096;

void CheckReply(const std::string& reply)
{
    std::size_t at = 0;
    while (at < reply.size()) {
        const std::size_t end = reply.find("\r\n", at);
        if (end == std::string::npos)
            fuzz::Broken("a reply line without its CR LF");
        const std::string_view line(reply.data() + at, end - at);
        const auto digit = [](char c) { return c >= '0' && c <= '9'; };
        if (line.size() < 4 || line[0] < '2' || line[0] > '5' || !digit(line[1]) || !digit(line[2]) || (line[3] != ' ' && line[3] != '-') ||
            line.find_first_of("\r\n") != std::string_view::npos)
            fuzz::Broken("a reply line that is not a code and a text");
        at = end + 2;
    }
}

void CheckMessage(const kvserver::ReceivedMessage& message)
{
    const std::string& data = message.data;
    if (data.size() > MessageBytes)
        fuzz::Broken("a message over the size limit was handed on");
    if (!data.empty() && !data.ends_with("\r\n"))
        fuzz::Broken("a message that does not end with a line end");
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (data[i] == '\n' && (i == 0 || data[i - 1] != '\r'))
            fuzz::Broken("a bare LF in a message handed on");
        if (data[i] == '\r' && (i + 1 == data.size() || data[i + 1] != '\n'))
            fuzz::Broken("a bare CR in a message handed on");
    }
    if (data.starts_with(".\r\n") || data.find("\r\n.\r\n") != std::string::npos)
        fuzz::Broken("the end of the message is inside it");
    if (message.recipients.empty())
        fuzz::Broken("a message without recipients was handed on");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The conversation logs what it refuses: into a prefix of the fuzzer's own.
    static char folder[] = "/tmp/korvane-fuzz-XXXXXX";
    if (::mkdtemp(folder)) {
        ::setenv("KORVANE_PREFIX", folder, 1);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        });
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    kvserver::MailSide side;
    side.hostName = "gateway.test";
    side.limits.messageBytes = MessageBytes;
    side.limits.recipients = 4;
    side.recipientReply = [](const std::string& recipient) {
        return recipient.ends_with("@example.com") ? kvserver::smtp::RecipientOk : kvserver::smtp::RelayingDenied;
    };
    side.deliver = [](kvserver::ReceivedMessage message) {
        CheckMessage(message);
        return kvserver::smtp::MessageAccepted;
    };
    kvserver::SmtpConversation conversation("192.0.2.1", side);
    std::string input(reinterpret_cast<const char*>(data), size);
    std::string replies;
    bool close = false;
    platform::net::FeedHandler(conversation, input, replies, close);
    CheckReply(replies);
    CheckReply(conversation.OnLimit());
    return 0;
}
