#include "domain/salvage/internal/SmtpDelivery.h"

#include "domain/base/PieceReader.h"
#include "files/File.h"
#include "domain/salvage/SmtpClient.h"
#include "domain/base/NextLine.h"
#include "text/ComputerName.h"

namespace korvane {

namespace {

namespace files = platform::files;

constexpr std::size_t FilePiece = 511;

std::string WithoutLeadingLineBreaks(std::string line)
{
    line.erase(0, line.find_first_not_of("\r\n"));
    return line;
}

// Sends the command lines up to and including DATA. Only a 354 to DATA lets the message follow:
// sent after a refused DATA, its lines would be read as commands in our signed-in session.
DeliveryOutcome SendCommands(SmtpClient& client, const std::string& text, std::int32_t& position)
{
    for (std::string line = NextLine(text, position); !line.empty(); line = NextLine(text, position)) {
        const std::string command = WithoutLeadingLineBreaks(line);
        // Nothing is left of a bare line break: no command to send, and no reply would come.
        if (command.empty())
            continue;
        const std::string reply = client.Say(command);
        if (command == "DATA\r\n")
            return reply.starts_with("354") ? DeliveryOutcome::Delivered : DeliveryOutcome::DataRefused;
    }
    return DeliveryOutcome::NoDataLine;
}

std::string MessageLines(const std::string& text, std::int32_t& position)
{
    std::string lines;
    for (std::string line = NextLine(text, position); !line.empty(); line = NextLine(text, position)) {
        // A lone "." would end the message early and turn the rest into commands.
        lines += line == ".\r\n" ? std::string("..\r\n") : line == "." ? std::string("..") : line;
    }
    return lines;
}

DeliveryOutcome Replay(SmtpClient& client, const std::string& messagePath)
{
    files::File file;
    if (files::File::Open(messagePath, files::FileAccess::Read, files::FileShare::None, files::FileDisposition::OpenExisting,
                          file) != platform::err::Success)
        return DeliveryOutcome::FileUnreadable;
    const std::string text = ReadPieces(file, FilePiece, LastPiece::Nothing);
    file.Close();
    std::int32_t position = 0;
    if (const DeliveryOutcome commands = SendCommands(client, text, position); commands != DeliveryOutcome::Delivered)
        return commands;
    const std::string reply = client.SendData(MessageLines(text, position), " \r\n.\r\n");
    return reply.size() >= 3 && IsPositive(reply) ? DeliveryOutcome::Delivered : DeliveryOutcome::Rejected;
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
    SmtpClient client;
    in_addr address{};
    if (platform::net::ResolveIPv4(account.host, address) != platform::err::Success)
        return DeliveryOutcome::NoConnection;
    client.Open(address, platform::net::MappedPort(SmtpPort), std::chrono::seconds(21));
    if (!client.IsOpen())
        return DeliveryOutcome::NoConnection;
    client.Say("HELO " + platform::ComputerName() + "\r\n");
    // A refused sign-in ends the dialogue at once: no QUIT, nothing of the message.
    if (!account.userName.empty() && !client.SignIn(account.userName, account.password).starts_with("235"))
        return DeliveryOutcome::AuthRefused;
    const DeliveryOutcome outcome = Replay(client, messagePath);
    client.Quit();
    return outcome;
}

} // namespace korvane
