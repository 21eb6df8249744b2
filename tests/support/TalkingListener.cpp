/*
 * Accepts connections in a background thread started by the constructor, counts them, and sends
 * each one the reply if there is one.
 */
#include "TalkingListener.h"

#include <sys/socket.h>

namespace TestSupport
{
TalkingListener::TalkingListener(unsigned short port, std::string reply)
    : m_listener(port), m_reply(std::move(reply)), m_thread([this] { Serve(); })
{
}

TalkingListener::~TalkingListener()
{
    m_stop = true;
    m_thread.join();
}

void TalkingListener::Serve()
{
    while (!m_stop && m_listener.Ok())
    {
        // The 50 ms wait bounds how long the destructor's join lasts after m_stop is set.
        const int fd = m_listener.Accept(std::chrono::milliseconds(50));
        if (fd < 0)
            continue;
        ++m_accepted;
        if (!m_reply.empty())
            ::send(fd, m_reply.data(), m_reply.size(), MSG_NOSIGNAL);
    }
}
} // namespace TestSupport
