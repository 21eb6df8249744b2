#pragma once

// Client side of the Qor::IPC framework: connects one service handler to a
// peer on this host and runs the reactor on a thread of its own.

#include "IPCMemConnector.h"

#include <ace/Connector.h>
#include <ace/Guard_T.h>
#include <ace/INET_Addr.h>
#include <ace/Log_Msg.h>
#include <ace/MEM_Addr.h>
#include <ace/Reactor.h>
#include <ace/Recursive_Thread_Mutex.h>
#include <ace/Synch_Options.h>
#include <ace/Thread_Manager.h>
#include <ace/Time_Value.h>

#include <fcntl.h>

namespace Qor::IPC
{
namespace Peer
{
/// Holds the reactor of an end point; a reactor other than the process-wide
/// one is private to the end point and deleted with it.
class EndPointer
{
public:
    EndPointer() = default;
    virtual ~EndPointer()
    {
        if (reactor != nullptr && reactor != ACE_Reactor::instance())
            delete reactor;
    }
    EndPointer(const EndPointer&) = delete;
    EndPointer& operator=(const EndPointer&) = delete;

    virtual void set_reactor(ACE_Reactor* value) { reactor = value; }

protected:
    ACE_Reactor* reactor = nullptr;
};
} // namespace Peer

namespace App
{
template <class HANDLER>
class Instance : public Peer::EndPointer
{
public:
    Instance() = default;
    ~Instance() override = default;

protected:
    ACE_Recursive_Thread_Mutex lock;
    ACE_Thread_Manager thread_manager;
    // Run the reactor's event loop on a thread of this instance.
    bool own_thread = true;
};

/// Connects a HANDLER to a peer at an ADDR through a CONNECTOR. The owner
/// calls close() before destroying it.
template <class HANDLER, class ADDR, class CONNECTOR>
class Client : public Instance<HANDLER>
{
public:
    using connector_type = ACE_Connector<HANDLER, CONNECTOR>;

    Client() : connector(ACE_Reactor::instance(), 0) {}
    ~Client() override { delete handler; }

    /// True when this call connected the link (within 3 seconds).
    bool connect(const ADDR& address)
    {
        ACE_GUARD_RETURN(ACE_Recursive_Thread_Mutex, guard, this->lock, false);
        if (handler != nullptr && handler->is_connected())
            return false;

        ACE_TCHAR name[256];
        if (address.addr_to_string(name, sizeof name / sizeof name[0], 1) == 0)
            ACE_DEBUG((LM_DEBUG, ACE_TEXT("(%P|%t) Peer Name :%s\r\n"), name));
        else
            ACE_DEBUG((LM_DEBUG, ACE_TEXT("invalid peer addr\r\n")));

        if (this->reactor != nullptr)
            connector.reactor(this->reactor);
        else
            this->reactor = ACE_Reactor::instance();

        const ACE_Synch_Options options(ACE_Synch_Options::USE_TIMEOUT, ACE_Time_Value(3));
        const bool connected =
            connector.connect(handler, address, options, ADDR(), 0, O_RDWR, 0) == 0;

        if (connected && this->own_thread && this->thread_manager.count_threads() == 0)
            this->thread_manager.spawn(run_reactor, this->reactor, 0, nullptr, nullptr, 0, -1);
        return connected;
    }

    bool is_connected() const { return handler != nullptr && handler->is_connected(); }

    /// Ends and joins the reactor thread, then closes a connected link.
    void close()
    {
        ACE_GUARD(ACE_Recursive_Thread_Mutex, guard, this->lock);
        if (this->own_thread && this->thread_manager.count_threads() > 0)
        {
            this->reactor->end_reactor_event_loop();
            this->thread_manager.wait();
        }
        if (handler != nullptr && handler->is_connected())
        {
            connector.close();
            delete handler;
            handler = nullptr;
        }
    }

protected:
    static ACE_THR_FUNC_RETURN run_reactor(void* arg)
    {
        auto* reactor = static_cast<ACE_Reactor*>(arg);
        // A select reactor serves only its owner thread.
        reactor->owner(ACE_Thread::self());
        reactor->run_reactor_event_loop();
        return 0;
    }

    connector_type connector;
    HANDLER* handler = nullptr;
};

namespace Memory
{
/// Connects over ACE's shared-memory stream to a peer on this host.
template <class HANDLER>
class Client : public virtual App::Client<HANDLER, ACE_INET_Addr, IPC::Memory::Connector>
{
public:
    using base_type = App::Client<HANDLER, ACE_INET_Addr, IPC::Memory::Connector>;
    using base_type::connect;

    Client() = default;
    ~Client() override = default;

    /// Connects to this host's `port`.
    bool connect(ACE_UINT16 port)
    {
        ACE_MEM_Addr address;
        address.set_port_number(port);
        return base_type::connect(ACE_INET_Addr(address.get_remote_addr()));
    }
};
} // namespace Memory
} // namespace App
} // namespace Qor::IPC
