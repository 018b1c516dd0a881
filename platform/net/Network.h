#pragma once
// IPv4 TCP over POSIX sockets. Fixed ports (25, 110, 389) go through the port map in the
// registry, HKLM\Software\Korvane\Platform\Ports: a REG_DWORD named by the fixed port holds the
// port to use instead. The map is empty by default, so the fixed ports hold.
#include "errors/ErrorCodes.h"

#include <chrono>
#include <cstdint>
#include <netinet/in.h>
#include <string>
#include <string_view>

namespace platform::net {

inline constexpr const char* PortMapKey = "Software\\Korvane\\Platform\\Ports";

std::uint16_t MappedPort(std::uint16_t fixedPort);

// Where Windows programs start their sockets library: POSIX sockets need no start-up, so this
// always succeeds; callers keep their handling of a failed start.
inline ErrorCode StartNetworking() { return err::Success; }

// The first IPv4 address of a host name or dotted address.
ErrorCode ResolveIPv4(std::string_view host, in_addr& address);
std::string AddressText(const in_addr& address);

enum class ReceiveOutcome { Data, NothingYet, Closed, Failed };

class Socket {
public:
    Socket() = default;
    ~Socket() { Close(); }
    Socket(Socket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    static ErrorCode CreateTcp(Socket& socket);
    static Socket Adopt(int fd);

    // Connects to the port that the map gives for `fixedPort`, waiting at most `timeout`.
    ErrorCode Connect(const in_addr& address, std::uint16_t fixedPort,
                      std::chrono::milliseconds timeout = std::chrono::seconds(21));
    ErrorCode ConnectToPort(const in_addr& address, std::uint16_t port, std::chrono::milliseconds timeout);

    // Sends every byte; false when the connection failed.
    bool SendAll(std::string_view data);
    // Waits up to `timeout` for data, then reads what is there (at most `limit` bytes).
    ReceiveOutcome Receive(std::string& appendTo, std::size_t limit, std::chrono::milliseconds timeout);
    // Looks at waiting data without consuming it and without waiting.
    ReceiveOutcome Peek(std::size_t limit);

    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    int Descriptor() const { return fd_; }

private:
    explicit Socket(int fd) : fd_(fd) {}
    int fd_ = -1;
};

class Listener {
public:
    Listener() = default;
    ~Listener() { Close(); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Listens on the port that the map gives for `fixedPort`.
    ErrorCode Listen(const in_addr& address, std::uint16_t fixedPort);
    // Listens on exactly `port`; 0 picks a free one.
    ErrorCode ListenOnPort(const in_addr& address, std::uint16_t port);
    std::uint16_t Port() const;
    // Waits up to `timeout` for a connection; err::Timeout when none came.
    ErrorCode Accept(Socket& connection, std::chrono::milliseconds timeout, in_addr* peer = nullptr);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    int Descriptor() const { return fd_; }

private:
    int fd_ = -1;
};

} // namespace platform::net
