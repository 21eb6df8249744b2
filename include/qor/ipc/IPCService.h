#pragma once

// Connection handlers of the Qor::IPC framework: one end of a local stream,
// driven by a reactor, with a non-blocking send backed by an output queue.

#include <ace/Event_Handler.h>
#include <ace/Guard_T.h>
#include <ace/Log_Msg.h>
#include <ace/MEM_Stream.h>
#include <ace/Message_Block.h>
#include <ace/OS_NS_errno.h>
#include <ace/OS_NS_sys_time.h>
#include <ace/Reactor.h>
#include <ace/Reactor_Notification_Strategy.h>
#include <ace/Recursive_Thread_Mutex.h>
#include <ace/Svc_Handler.h>
#include <ace/Synch_Traits.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <new>

namespace Qor::IPC::Service
{
// Called once a send on `stream` failed with `error`, before the stream is
// closed. Plain streams need nothing.
template <class STREAM>
void forsake_stream(STREAM&, int)
{
}

// A shared-memory stream whose buffer allocation failed has lost its pool
// mapping: any further touch of the pool (even the close message) faults.
// Drop the pool objects and keep only the socket, so that the close that
// follows ends the link without touching the pool.
inline void forsake_stream(ACE_MEM_Stream& stream, int error)
{
    if (error != ENOMEM)
        return;
    const ACE_HANDLE handle = stream.get_handle();
    stream.~ACE_MEM_Stream(); // deletes the pool objects, leaves the socket open
    new (&stream) ACE_MEM_Stream(handle);
}

/// One end of a stream connection. Not copyable.
template <class STREAM, class LOCK>
class IService : public virtual ACE_Svc_Handler<STREAM, ACE_MT_SYNCH>
{
public:
    using svc_handler_type = ACE_Svc_Handler<STREAM, ACE_MT_SYNCH>;

    static constexpr size_t queue_mark = 16384;
    static constexpr int read_size = 10240;

    IService()
    {
        this->msg_queue()->high_water_mark(queue_mark);
        this->msg_queue()->low_water_mark(queue_mark);
    }
    ~IService() override = default;
    IService(const IService&) = delete;
    IService& operator=(const IService&) = delete;

    // Hooks, called with `lock` held. -1 asks the reactor to close the link.
    virtual int on_ipc_read(STREAM& stream, const char* data, int count)
    {
        ACE_UNUSED_ARG(stream);
        ACE_UNUSED_ARG(data);
        ACE_UNUSED_ARG(count);
        ACE_DEBUG((LM_DEBUG, ACE_TEXT("on_ipc_read\r\n")));
        return 0;
    }
    virtual int on_ipc_write(STREAM& stream)
    {
        ACE_UNUSED_ARG(stream);
        ACE_DEBUG((LM_DEBUG, ACE_TEXT("on_ipc_write\r\n")));
        return 0;
    }
    virtual int on_ipc_close(STREAM& stream)
    {
        ACE_UNUSED_ARG(stream);
        ACE_DEBUG((LM_DEBUG, ACE_TEXT("on_ipc_close\r\n")));
        return 0;
    }
    // Read without the lock.
    virtual bool is_connected() { return connected; }
    // The error that failed the stream for good (ENOMEM: a message did not
    // fit the pool), or 0.
    int send_failure() const { return failure; }

    int open(void* opener = nullptr) override
    {
        ACE_GUARD_RETURN(LOCK, guard, lock, -1);
        // A handler may be opened again after a failed connection: a new
        // link starts clean.
        failed = false;
        failure = 0;
        read_again = false;
        this->msg_queue()->flush();
        if (svc_handler_type::open(opener) == -1)
            return -1;
        connected = true;
        return 0;
    }

    int handle_input(ACE_HANDLE = ACE_INVALID_HANDLE) override
    {
        ACE_GUARD_RETURN(LOCK, guard, lock, -1);
        std::array<char, read_size> buffer{};
        ssize_t count = 0;
        if (read_again)
        {
            // Called back for the rest of a long message: the stream may
            // hold nothing more, so this read must not wait.
            read_again = false;
            const ACE_Time_Value no_wait = ACE_Time_Value::zero;
            count = this->peer().recv(buffer.data(), buffer.size(), &no_wait);
            if (count == -1 && (errno == ETIME || errno == EWOULDBLOCK))
                return 0;
        }
        else
            count = this->peer().recv(buffer.data(), buffer.size());
        if (count > 0)
        {
            const int result = on_ipc_read(this->peer(), buffer.data(), static_cast<int>(count));
            // A full buffer may leave the rest of the message inside the
            // stream, where the socket's readiness does not show it: ask
            // the reactor to call again.
            if (result == 0 && count == read_size)
            {
                read_again = true;
                return 1;
            }
            return result;
        }
        connected = false;
        return -1;
    }

    int handle_output(ACE_HANDLE = ACE_INVALID_HANDLE) override
    {
        ACE_GUARD_RETURN(LOCK, guard, lock, -1);
        drain_queue();
        if (failed)
            return -1;
        return on_ipc_write(this->peer());
    }

    int handle_close(ACE_HANDLE = ACE_INVALID_HANDLE,
                     ACE_Reactor_Mask mask = ACE_Event_Handler::ALL_EVENTS_MASK) override
    {
        {
            ACE_GUARD_RETURN(LOCK, guard, lock, -1);
            if (mask == ACE_Event_Handler::WRITE_MASK && !failed)
                return 0;
            connected = false;
            on_ipc_close(this->peer());
        }
        this->destroy();
        return 0;
    }

    // Hands `count` bytes to the stream as one message; never waits for the
    // peer. Returns the stream's count, 0 when the bytes were queued or
    // dropped, -1 when the handler is not connected (ENOTCONN), the count
    // is not positive (EINVAL: an empty message reads as a close at the
    // peer), there is no memory for a queue block (ENOMEM) or the write
    // event cannot be registered.
    int send(const char* data, int count)
    {
        ACE_Reactor* detach_from = nullptr;
        {
            ACE_GUARD_RETURN(LOCK, guard, lock, -1);
            if (!connected)
            {
                errno = ENOTCONN;
                return -1;
            }
            if (data == nullptr || count <= 0)
            {
                errno = EINVAL;
                return -1;
            }
            const ssize_t sent = this->peer().send(data, static_cast<size_t>(count));
            if (sent != -1)
                return static_cast<int>(sent);
            const int error = ACE_OS::last_error();
            if (error == EWOULDBLOCK)
                return enqueue(data, static_cast<size_t>(count));
            ACE_ERROR((LM_ERROR, ACE_TEXT("(%P|%t) %s \r\n"), ACE_TEXT("send")));
            detach_from = fail(error);
        }
        // The reactor is called without `lock`: its thread may hold the
        // reactor's token while it waits for `lock` in handle_close.
        if (detach_from != nullptr)
            detach_from->remove_handler(this, ACE_Event_Handler::ALL_EVENTS_MASK);
        return 0;
    }

protected:
    // Sends what waits in the output queue, oldest first, until the queue is
    // empty or the stream takes no more. Called with `lock` held.
    void drain_queue()
    {
        ACE_Time_Value now = ACE_OS::gettimeofday();
        ACE_Message_Block* block = nullptr;
        while (!failed && this->msg_queue()->peek_dequeue_head(block, &now) != -1)
        {
            const ssize_t sent = this->peer().send(block->rd_ptr(), block->length());
            if (sent == -1)
            {
                const int error = ACE_OS::last_error();
                ACE_DEBUG((LM_DEBUG, ACE_TEXT("(%P|%t) %s\r\n"), ACE_TEXT("send")));
                // The block stays whole at the head. A stream that failed
                // for good is closed through handle_output's -1.
                if (error != EWOULDBLOCK)
                    fail(error);
                return;
            }
            if (static_cast<size_t>(sent) < block->length())
            {
                block->rd_ptr(static_cast<size_t>(sent));
                // The queue counted the block's length when it was added.
                this->msg_queue()->message_length(this->msg_queue()->message_length() -
                                                  static_cast<size_t>(sent));
                return;
            }
            this->msg_queue()->dequeue_head(block, &now);
            block->release();
        }
    }

    // Marks the stream as failed for good: not connected and never used
    // again. Returns the reactor that the caller must remove the handler
    // from, once it no longer holds `lock`.
    ACE_Reactor* fail(int error)
    {
        connected = false;
        failed = true;
        failure = error;
        forsake_stream(this->peer(), error);
        return this->reactor();
    }

    std::atomic<bool> connected{false};
    LOCK lock;
    // A send failed for a reason other than EWOULDBLOCK.
    bool failed = false;
    std::atomic<int> failure{0};
    // The last read filled the buffer; the reactor calls again.
    bool read_again = false;

private:
    int enqueue(const char* data, size_t count)
    {
        ACE_Message_Block* block = new (std::nothrow) ACE_Message_Block(count);
        if (block == nullptr || block->data_block() == nullptr || block->base() == nullptr)
        {
            if (block != nullptr)
                block->release();
            errno = ENOMEM;
            return -1;
        }
        block->copy(data, count);
        const bool wasEmpty = this->msg_queue()->is_empty();
        ACE_Time_Value now = ACE_OS::gettimeofday();
        if (this->msg_queue()->enqueue_tail(block, &now) == -1)
        {
            ACE_DEBUG((LM_DEBUG, ACE_TEXT("(%P|%t) %s; discarding data \r\n"),
                       ACE_TEXT("enqueue failed")));
            block->release();
            return 0;
        }
        // The reactor answers with the old mask.
        if (wasEmpty &&
            this->reactor()->schedule_wakeup(this, ACE_Event_Handler::WRITE_MASK) == -1)
            return -1;
        return 0;
    }
};

/// The connecting end: the output queue asks the reactor for the write
/// event, and closing leaves the object to its owner.
template <class STREAM, class LOCK>
class IClientService : public virtual IService<STREAM, LOCK>
{
public:
    using service_type = IService<STREAM, LOCK>;

    IClientService() : notifier(nullptr, this, ACE_Event_Handler::WRITE_MASK) {}
    ~IClientService() override
    {
        // The queue and the reactor outlive this part; neither may reach
        // the notifier or this handler through it any more.
        this->msg_queue()->notification_strategy(nullptr);
        if (ACE_Reactor* reactor = this->reactor())
            reactor->purge_pending_notifications(this);
    }

    int open(void* opener = nullptr) override
    {
        ACE_GUARD_RETURN(LOCK, guard, this->lock, -1);
        if (service_type::open(opener) == -1)
            return -1;
        notifier.reactor(this->reactor());
        this->msg_queue()->notification_strategy(&notifier);
        ACE_DEBUG((LM_DEBUG, ACE_TEXT("connected to server\r\n")));
        return 0;
    }

    int handle_input(ACE_HANDLE handle = ACE_INVALID_HANDLE) override
    {
        ACE_GUARD_RETURN(LOCK, guard, this->lock, -1);
        return service_type::handle_input(handle);
    }

    int handle_output(ACE_HANDLE = ACE_INVALID_HANDLE) override
    {
        ACE_GUARD_RETURN(LOCK, guard, this->lock, -1);
        this->drain_queue();
        if (this->failed)
            return -1;
        if (this->msg_queue()->is_empty())
            this->reactor()->cancel_wakeup(this, ACE_Event_Handler::WRITE_MASK);
        else
            this->reactor()->schedule_wakeup(this, ACE_Event_Handler::WRITE_MASK);
        return this->on_ipc_write(this->peer());
    }

    int handle_close(ACE_HANDLE = ACE_INVALID_HANDLE,
                     ACE_Reactor_Mask = ACE_Event_Handler::ALL_EVENTS_MASK) override
    {
        ACE_GUARD_RETURN(LOCK, guard, this->lock, -1);
        this->connected = false;
        if (ACE_Reactor* reactor = this->reactor())
            reactor->purge_pending_notifications(this);
        this->shutdown();
        this->reactor(nullptr);
        notifier.reactor(nullptr);
        this->on_ipc_close(this->peer());
        return 0;
    }

protected:
    ACE_Reactor_Notification_Strategy notifier;
};

namespace Memory
{
/// Base of the concrete shared-memory client handlers.
class IClientService
    : public virtual Service::IClientService<ACE_MEM_Stream, ACE_Recursive_Thread_Mutex>
{
};
} // namespace Memory
} // namespace Qor::IPC::Service
