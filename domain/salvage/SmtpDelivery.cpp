#include "domain/salvage/internal/SmtpDelivery.h"

#include "domain/base/PieceReader.h"
#include "files/File.h"
#include "domain/salvage/internal/Base64.h"
#include "domain/base/NextLine.h"
#include "net/LineSession.h"
#include "text/ComputerName.h"

namespace korvane {

namespace {

using platform::net::Exchange;
using platform::net::Socket;
namespace files = platform::files;

constexpr std::size_t FilePiece = 511;

bool Authenticate(Socket& socket, const SmtpAccount& account)
{
    Exchange(socket, "AUTH LOGIN\r\n");
    Exchange(socket, EncodeBase64(account.userName) + "\r\n");
    return Exchange(socket, EncodeBase64(account.password) + "\r\n").compare(0, 3, "235") == 0;
}

std::string WithoutLeadingLineBreaks(std::string line)
{
    line.erase(0, line.find_first_not_of("\r\n"));
    return line;
}

// Sends the command lines up to and including DATA. Only a 354 to DATA lets the message follow:
// sent after a refused DATA, its lines would be read as commands in our signed-in session.
DeliveryOutcome SendCommands(Socket& socket, const std::string& text, std::int32_t& position)
{
    for (std::string line = NextLine(text, position); !line.empty(); line = NextLine(text, position)) {
        const std::string command = WithoutLeadingLineBreaks(line);
        // Nothing is left of a bare line break: no command to send, and no reply would come.
        if (command.empty())
            continue;
        const std::string reply = Exchange(socket, command);
        if (command == "DATA\r\n")
            return reply.starts_with("354") ? DeliveryOutcome::Delivered : DeliveryOutcome::DataRefused;
    }
    return DeliveryOutcome::NoDataLine;
}

void SendMessageLines(Socket& socket, const std::string& text, std::int32_t& position)
{
    for (std::string line = NextLine(text, position); !line.empty(); line = NextLine(text, position)) {
        // A lone "." would end the message early and turn the rest into commands.
        socket.SendAll(line == ".\r\n" ? std::string("..\r\n") : line == "." ? std::string("..") : line);
    }
}

DeliveryOutcome Replay(Socket& socket, const std::string& messagePath)
{
    files::File file;
    if (files::File::Open(messagePath, files::FileAccess::Read, files::FileShare::None, files::FileDisposition::OpenExisting,
                          file) != platform::err::Success)
        return DeliveryOutcome::FileUnreadable;
    const std::string text = ReadPieces(file, FilePiece, LastPiece::Nothing);
    file.Close();
    std::int32_t position = 0;
    if (const DeliveryOutcome commands = SendCommands(socket, text, position); commands != DeliveryOutcome::Delivered)
        return commands;
    SendMessageLines(socket, text, position);
    const std::string reply = Exchange(socket, " \r\n.\r\n");
    return reply.size() >= 3 && reply[0] == '2' ? DeliveryOutcome::Delivered : DeliveryOutcome::Rejected;
}

} // namespace

const char* DescribeOutcome(DeliveryOutcome outcome)
{
    switch (outcome) {
    case DeliveryOutcome::Delivered: return "delivered";
    case DeliveryOutcome::NoConnection: return "the mail server could not be reached";
    case DeliveryOutcome::AuthRefused: return "the mail server refused the user name and password";
    case DeliveryOutcome::FileUnreadable: return "the message file could not be opened";
    case DeliveryOutcome::NoDataLine: return "the message file ends before its DATA line";
    case DeliveryOutcome::DataRefused: return "the mail server refused DATA";
    case DeliveryOutcome::Rejected: return "the mail server did not accept the message";
    }
    return "";
}

DeliveryOutcome DeliverMessage(const SmtpAccount& account, const std::string& messagePath)
{
    Socket socket;
    in_addr address{};
    if (Socket::CreateTcp(socket) != platform::err::Success ||
        platform::net::ResolveIPv4(account.host, address) != platform::err::Success ||
        socket.Connect(address, SmtpPort) != platform::err::Success)
        return DeliveryOutcome::NoConnection;
    std::string greeting;
    platform::net::ReadReply(socket, greeting, platform::net::ReplySeconds);
    Exchange(socket, "HELO " + platform::ComputerName() + "\r\n");
    // A refused sign-in ends the dialogue at once: no QUIT, nothing of the message.
    if (!account.userName.empty() && !Authenticate(socket, account))
        return DeliveryOutcome::AuthRefused;
    const DeliveryOutcome outcome = Replay(socket, messagePath);
    Exchange(socket, "QUIT\r\n");
    return outcome;
}

} // namespace korvane
