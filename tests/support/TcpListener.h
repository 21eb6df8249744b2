#pragma once

#include <chrono>
#include <vector>

namespace TestSupport
{
// A plain TCP listener on 127.0.0.1:port (0: a free port; Port() tells
// which). The kernel completes connections into its backlog, so it serves
// as the connectivity probe's target; it can also play a client that
// accepts and then stays silent.
class TcpListener
{
public:
    explicit TcpListener(unsigned short port);
    ~TcpListener();
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    bool Ok() const { return m_fd >= 0; }
    unsigned short Port() const { return m_port; }
    // Accepts a connection, waiting at most `wait` for one; the connection
    // is kept open until destruction. Returns it, or -1 when none came.
    int Accept(std::chrono::milliseconds wait = std::chrono::milliseconds(0));

private:
    int m_fd = -1;
    unsigned short m_port = 0;
    std::vector<int> m_accepted;
};
} // namespace TestSupport
