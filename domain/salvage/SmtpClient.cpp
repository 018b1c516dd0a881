#include "domain/salvage/SmtpClient.h"

#include "domain/salvage/internal/Base64.h"
#include "net/LineSession.h"

namespace korvane {

std::string SmtpClient::Open(const in_addr& address, std::uint16_t port, std::chrono::milliseconds connectTimeout)
{
    Close();
    if (platform::net::Socket::CreateTcp(socket_) != platform::err::Success ||
        socket_.ConnectToPort(address, port, connectTimeout) != platform::err::Success) {
        Close();
        return {};
    }
    std::string greeting;
    platform::net::ReadReply(socket_, greeting, platform::net::ReplySeconds);
    return greeting;
}

std::string SmtpClient::Say(const std::string& lineWithEnd) { return platform::net::Exchange(socket_, lineWithEnd); }

std::string SmtpClient::SignIn(const std::string& userName, const std::string& password)
{
    Say("AUTH LOGIN\r\n");
    Say(EncodeBase64(userName) + "\r\n");
    return Say(EncodeBase64(password) + "\r\n");
}

std::string SmtpClient::SendData(std::string_view wireData, std::string_view end)
{
    // In one piece: the short end line sent apart would wait for the peer's delayed ACK.
    std::string whole;
    whole.reserve(wireData.size() + end.size());
    whole.append(wireData).append(end);
    return Say(whole);
}

void SmtpClient::Quit()
{
    if (IsOpen())
        platform::net::Exchange(socket_, "QUIT\r\n", 5);
    Close();
}

std::string FirstLine(const std::string& reply) { return reply.substr(0, reply.find_first_of("\r\n")); }

} // namespace korvane
