#pragma once

namespace TestSupport
{
// A TCP port on 127.0.0.1 that refuses connections: a socket bound to port
// 0 that never listens. Holding it keeps any other program from taking the
// port while a test counts on nobody answering there.
class RefusingPort
{
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    // 0 when no socket could be bound.
    unsigned short Port() const { return m_port; }

private:
    int m_fd = -1;
    unsigned short m_port = 0;
};
} // namespace TestSupport
