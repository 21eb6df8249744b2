/*
 * Opens a non-blocking listening TCP socket on the loopback address, records the port that was
 * actually bound, and accepts connections when asked, keeping every accepted descriptor open until
 * destruction. If any set-up step fails, the socket is closed and m_fd stays -1, so Ok() reports
 * false and Port() reports 0.
 */
#include "TcpListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace TestSupport
{
TcpListener::TcpListener(unsigned short port)
{
    // The listener is non-blocking, so accept4 cannot stall; Accept waits with poll instead.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // getsockname reads the bound address back into addr, so with port 0 m_port gets the port the
    // kernel chose rather than 0.
    socklen_t size = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), size) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) != 0)
    {
        ::close(fd);
        return;
    }
    m_fd = fd;
    m_port = ntohs(addr.sin_port);
}

TcpListener::~TcpListener()
{
    for (const int fd : m_accepted)
        ::close(fd);
    if (m_fd >= 0)
        ::close(m_fd);
}

int TcpListener::Accept(std::chrono::milliseconds wait)
{
    pollfd ready{m_fd, POLLIN, 0};
    // poll returns 1 only when the listener has a pending connection. A time-out (0) or an error
    // (-1) returns -1 without accepting. A wait of 0 checks once and does not block.
    if (::poll(&ready, 1, static_cast<int>(wait.count())) != 1)
        return -1;
    // Accepted sockets get only SOCK_CLOEXEC, so unlike the listener they are blocking.
    const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0)
        m_accepted.push_back(fd);
    return fd;
}
} // namespace TestSupport
