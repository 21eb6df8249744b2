#pragma once

#include <string>
#include <vector>

namespace TestSupport
{
// A plain TCP listener on 127.0.0.1:port. The kernel completes connections
// into its backlog, so it serves as the connectivity probe's target; it can
// also play a client that accepts and then stays silent or talks garbage.
class TcpListener
{
public:
    explicit TcpListener(unsigned short port);
    ~TcpListener();
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    bool Ok() const { return m_fd >= 0; }
    // Accepts a waiting connection, if any, without waiting; the connection
    // is kept open until destruction. Returns whether one was accepted.
    bool Accept();
    // Sends bytes on every accepted connection.
    void SendToAccepted(const std::string& bytes);

private:
    int m_fd = -1;
    std::vector<int> m_accepted;
};
} // namespace TestSupport
