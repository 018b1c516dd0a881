#pragma once
#include <arpa/inet.h>
#include <cstdint>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

// One keep-alive HTTP/1.1 connection; answers must carry Content-Length.
class KeepAliveClient {
public:
    // `headers`: further request header lines, each ending in CRLF (a cookie, say).
    explicit KeepAliveClient(std::uint16_t port, std::string headers = {}) : port_(port), headers_(std::move(headers)) { Connect(); }
    ~KeepAliveClient()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }

    // True for a 200 answer read whole. nginx ends a connection after its keep-alive request
    // limit: the request then goes again on a new one.
    bool Get(const std::string& path)
    {
        if (Try(path))
            return true;
        ::close(fd_);
        buffer_.clear();
        Connect();
        return Try(path);
    }

    std::string Last() const { return buffer_.substr(0, 200); }
    // The body of the last answer Get read.
    const std::string& Body() const { return body_; }

private:
    void Connect()
    {
        const std::uint16_t port = port_;
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        const int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    bool Try(const std::string& path)
    {
        const std::string request = "GET " + path + " HTTP/1.1\r\nHost: bench\r\n" + headers_ + "\r\n";
        if (fd_ < 0 || ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
            return false;
        std::size_t headEnd;
        while ((headEnd = buffer_.find("\r\n\r\n")) == std::string::npos)
            if (!Fill())
                return false;
        const bool ok = buffer_.compare(0, 12, "HTTP/1.1 200") == 0;
        const std::size_t length = buffer_.find("Content-Length: ");
        if (length == std::string::npos || length > headEnd)
            return false;
        const std::size_t total = headEnd + 4 + std::stoul(buffer_.substr(length + 16));
        while (buffer_.size() < total)
            if (!Fill())
                return false;
        body_ = buffer_.substr(headEnd + 4, total - headEnd - 4);
        buffer_.erase(0, total);
        return ok;
    }

    bool Fill()
    {
        char chunk[16384];
        const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
        if (got <= 0)
            return false;
        buffer_.append(chunk, static_cast<std::size_t>(got));
        return true;
    }

    std::uint16_t port_;
    std::string headers_;
    int fd_ = -1;
    std::string buffer_;
    std::string body_;
};
