#pragma once

#include "TcpListener.h"

#include <atomic>
#include <string>
#include <thread>

namespace TestSupport
{
// A listener that plays a broken client: it accepts every connection on
// 127.0.0.1:port (0: a free port), answers it with `reply` (nothing when
// empty) and then says nothing more until it is destroyed.
class TalkingListener
{
public:
    TalkingListener(unsigned short port, std::string reply);
    ~TalkingListener();
    TalkingListener(const TalkingListener&) = delete;
    TalkingListener& operator=(const TalkingListener&) = delete;

    bool Ok() const { return m_listener.Ok(); }
    unsigned short Port() const { return m_listener.Port(); }
    int Accepted() const { return m_accepted; }

private:
    void Serve();

    TcpListener m_listener;
    std::string m_reply;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepted{0};
    std::thread m_thread;
};
} // namespace TestSupport
