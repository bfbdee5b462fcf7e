#pragma once

#include <cstdint>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// A loopback TCP port held by a bound socket that never listens, for as long
// as the object lives. Tests run side by side: a port merely found free and
// let go can be another test's listener a moment later.
//
// Refusing: connects to the port are refused, and no one else can bind it.
// HandOver: a listener that sets SO_REUSEADDR (as QTcpServer does) may take
// the port over, while other processes' bind(0) and connects pass it by.
class LoopbackPort
{
public:
    enum Use { Refusing, HandOver };

    explicit LoopbackPort(Use use = Refusing)
        : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        if (fd < 0)
            throw std::runtime_error("no socket for a loopback port");
        const int reuse = use == HandOver ? 1 : 0;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ::close(fd);
            throw std::runtime_error("cannot bind a loopback port");
        }
        number = ntohs(address.sin_port);
    }
    ~LoopbackPort() { ::close(fd); }
    LoopbackPort(const LoopbackPort&) = delete;
    LoopbackPort& operator=(const LoopbackPort&) = delete;

    std::uint16_t port() const { return number; }

private:
    int fd;
    std::uint16_t number = 0;
};
