// The service core's send queue and reads, over a scripted stream.
#include "AceLogCapture.h"

#include <qor/ipc/IPCService.h>

#include <ace/INET_Addr.h>
#include <ace/Malloc_Allocator.h>
#include <ace/Reactor.h>
#include <ace/Recursive_Thread_Mutex.h>
#include <deque>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using TestSupport::AceLogCapture;

namespace
{
// A stream whose sends follow a script: each entry is a result (or -1 with
// an errno); without a script every send takes all bytes. The handle is one
// end of a socket pair, so that a real reactor can register it.
class FakeStream
{
public:
    using PEER_ADDR = ACE_INET_Addr;

    // One scripted send result: a negative result fails with the given errno, and any other result
    // is the byte count the stream takes.
    struct Outcome
    {
        ssize_t result;
        int error;
    };

    FakeStream() = default;
    FakeStream(const FakeStream&) = delete;
    FakeStream& operator=(const FakeStream&) = delete;

    ssize_t send(const void* data, size_t size)
    {
        ++attempts;
        if (!script.empty())
        {
            const Outcome outcome = script.front();
            script.pop_front();
            if (outcome.result < 0)
            {
                errno = outcome.error;
                return -1;
            }
            // A scripted count replaces the asked size, so a partial send records only the first
            // result bytes, as a real partial write would.
            size = static_cast<size_t>(outcome.result);
        }
        sent.emplace_back(static_cast<const char*>(data), size);
        return static_cast<ssize_t>(size);
    }
    // Without a time limit an empty script reads as the end of the stream.
    ssize_t recv(void* data, size_t size, const ACE_Time_Value* timeout = nullptr)
    {
        ++reads;
        if (incoming.empty() && timeout != nullptr)
        {
            errno = ETIME;
            return -1;
        }
        if (incoming.empty())
            return 0;
        std::string next = incoming.front();
        incoming.pop_front();
        // One queued chunk per read, cut to the caller's buffer size.
        next.resize(std::min(next.size(), size));
        std::copy(next.begin(), next.end(), static_cast<char*>(data));
        return static_cast<ssize_t>(next.size());
    }
    ACE_HANDLE get_handle() const { return handle; }
    void set_handle(ACE_HANDLE value) { handle = value; }
    int close()
    {
        ++closes;
        handle = ACE_INVALID_HANDLE;
        return 0;
    }
    int enable(int) const { return 0; }
    int disable(int) const { return 0; }

    // The socket-pair end that the reactor registers; close only forgets it, and TearDown closes
    // the real descriptor.
    ACE_HANDLE handle = ACE_INVALID_HANDLE;
    std::deque<Outcome> script;
    std::deque<std::string> incoming;
    std::vector<std::string> sent;
    // Counters let tests prove that a call never reached the stream.
    int attempts = 0;
    int reads = 0;
    int closes = 0;
};

using Lock = ACE_Recursive_Thread_Mutex;

class FakeService : public Qor::IPC::Service::IClientService<FakeStream, Lock>
{
public:
    int on_ipc_read(FakeStream&, const char* data, int count) override
    {
        reads.emplace_back(data, static_cast<size_t>(count));
        // Records whether the service put a '\0' just past the data. data[count] is read only when
        // count is below read_size, so a full buffer is never read past.
        zeroAfter.push_back(count < read_size && data[count] == '\0');
        return 0;
    }
    int on_ipc_write(FakeStream&) override { return 0; }
    int on_ipc_close(FakeStream&) override
    {
        ++closeHooks;
        return 0;
    }

    size_t QueuedBytes() { return msg_queue()->message_bytes(); }

    std::vector<std::string> reads;
    std::vector<bool> zeroAfter;
    int closeHooks = 0;
};

// Gives no memory, as a machine out of memory would.
class NoMemory : public ACE_New_Allocator
{
public:
    void* malloc(size_t) override
    {
        errno = ENOMEM;
        return nullptr;
    }
    // Both calloc forms go through malloc, so every allocation fails with ENOMEM.
    void* calloc(size_t, char) override { return malloc(0); }
    void* calloc(size_t, size_t, char) override { return malloc(0); }
};

class ServiceQueue : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A real descriptor is needed because open registers the handle with the reactor for read
        // events.
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, m_pair), 0);
        m_service = new FakeService;
        m_service->peer().set_handle(m_pair[0]);
        // The reactor must be set before open, which registers with it.
        m_service->reactor(&m_reactor);
        ASSERT_EQ(m_service->open(), 0);
        ASSERT_TRUE(m_service->is_connected());
    }
    void TearDown() override
    {
        // The service goes first, so it can leave the reactor while the descriptors are still
        // open.
        delete m_service;
        ::close(m_pair[0]);
        ::close(m_pair[1]);
    }

    FakeStream& Stream() { return m_service->peer(); }
    ACE_Reactor_Mask Mask()
    {
        // GET_MASK gives the handle's current event mask, or -1 once the handle is no longer
        // registered.
        const int mask = m_reactor.mask_ops(m_pair[0], 0, ACE_Reactor::GET_MASK);
        return static_cast<ACE_Reactor_Mask>(mask);
    }
    void WouldBlock(int times = 1)
    {
        // Each entry fails one send with EWOULDBLOCK, so that many sends end up queued.
        for (int i = 0; i < times; ++i)
            Stream().script.push_back({-1, EWOULDBLOCK});
    }
    int Send(const std::string& bytes)
    {
        return m_service->send(bytes.data(), static_cast<int>(bytes.size()));
    }
    // Matches a log line of the given priority whose text ends with end and begins with "(".
    static bool Has(const AceLogCapture& log, ACE_Log_Priority priority, const std::string& end)
    {
        for (const auto& [linePriority, text] : log.Lines())
            if (linePriority == priority && text.size() >= end.size() &&
                text.compare(text.size() - end.size(), end.size(), end) == 0 &&
                text.rfind("(", 0) == 0)
                return true;
        return false;
    }

    int m_pair[2] = {-1, -1};
    ACE_Reactor m_reactor;
    FakeService* m_service = nullptr;
};
} // namespace

TEST_F(ServiceQueue, SendThatTheStreamTakesIsNotQueued)
{
    EXPECT_EQ(Send("hello"), 5);
    EXPECT_EQ(Stream().sent, std::vector<std::string>{"hello"});
    EXPECT_EQ(m_service->QueuedBytes(), 0u);
    EXPECT_EQ(Mask(), ACE_Event_Handler::READ_MASK);
}

TEST_F(ServiceQueue, WouldBlockQueuesAndTheWriteEventLastsUntilTheQueueIsDrained)
{
    WouldBlock(2);
    // A blocked send still returns 0 and turns on the write event.
    EXPECT_EQ(Send("first"), 0);
    EXPECT_EQ(Mask(), ACE_Event_Handler::READ_MASK | ACE_Event_Handler::WRITE_MASK);
    EXPECT_EQ(Send("second"), 0);
    // Both blocks wait in order: 5 + 6 = 11 bytes. Once the script is empty, one write event sends
    // them all.
    EXPECT_EQ(m_service->QueuedBytes(), 11u);
    EXPECT_TRUE(Stream().sent.empty());

    EXPECT_EQ(m_service->handle_output(), 0);
    EXPECT_EQ(Stream().sent, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(m_service->QueuedBytes(), 0u);
    EXPECT_EQ(Mask(), ACE_Event_Handler::READ_MASK);
    EXPECT_TRUE(m_service->is_connected());
}

TEST_F(ServiceQueue, SendWhileTheQueueHoldsOneByteLessThanTheMarkIsQueuedAndTheNextDropped)
{
    AceLogCapture log;
    WouldBlock(3);
    // Traced: the queue is empty when the 16383 bytes are accepted, and still holds less than the
    // mark when "bc" is accepted, making 16385. The queue is then over the mark, so "dropped" is
    // logged and discarded, though send still returns 0.
    EXPECT_EQ(Send(std::string(16383, 'a')), 0);
    EXPECT_EQ(Send("bc"), 0);
    EXPECT_EQ(m_service->QueuedBytes(), 16385u);
    EXPECT_FALSE(Has(log, LM_DEBUG, " enqueue failed; discarding data \r\n"));

    EXPECT_EQ(Send("dropped"), 0);
    EXPECT_EQ(m_service->QueuedBytes(), 16385u);
    EXPECT_TRUE(Has(log, LM_DEBUG, " enqueue failed; discarding data \r\n"));

    EXPECT_EQ(m_service->handle_output(), 0);
    EXPECT_EQ(Stream().sent, (std::vector<std::string>{std::string(16383, 'a'), "bc"}));
}

TEST_F(ServiceQueue, BlockThatFailsToSendStaysWholeAtTheHeadAndKeepsItsPlace)
{
    AceLogCapture log;
    WouldBlock(2);
    Send("head");
    Send("tail");
    // This blocks the queued head again during handle_output, which logs at debug and leaves both
    // blocks and the write event in place.
    Stream().script.push_back({-1, EWOULDBLOCK});
    EXPECT_EQ(m_service->handle_output(), 0);
    EXPECT_TRUE(Has(log, LM_DEBUG, " send\r\n"));
    EXPECT_TRUE(Stream().sent.empty());
    EXPECT_EQ(m_service->QueuedBytes(), 8u);
    EXPECT_EQ(Mask(), ACE_Event_Handler::READ_MASK | ACE_Event_Handler::WRITE_MASK);

    // A part sent: the rest goes first at the next write event.
    Stream().script.push_back({2, 0});
    EXPECT_EQ(m_service->handle_output(), 0);
    EXPECT_EQ(m_service->handle_output(), 0);
    EXPECT_EQ(Stream().sent, (std::vector<std::string>{"he", "ad", "tail"}));
    EXPECT_EQ(m_service->QueuedBytes(), 0u);
    // No empty block is left behind once the partly sent head is drained.
    EXPECT_EQ(m_service->msg_queue()->message_length(), 0u);
    EXPECT_EQ(Mask(), ACE_Event_Handler::READ_MASK);
}

TEST_F(ServiceQueue, OtherSendErrorDropsTheBytesAndTheStreamForGood)
{
    AceLogCapture log;
    // EPIPE on a direct send is not a would-block error: the bytes are lost, an error is logged,
    // and the stream is closed once.
    Stream().script.push_back({-1, EPIPE});
    EXPECT_EQ(Send("lost"), 0);
    EXPECT_TRUE(Has(log, LM_ERROR, " send \r\n"));
    EXPECT_FALSE(m_service->is_connected());
    EXPECT_EQ(Stream().closes, 1);
    EXPECT_EQ(m_service->closeHooks, 1);
    // The service detaches from the reactor, and its handle is deregistered, as the -1 mask shows.
    EXPECT_EQ(m_service->reactor(), nullptr);
    EXPECT_EQ(m_reactor.mask_ops(m_pair[0], 0, ACE_Reactor::GET_MASK), -1);

    // Never used again.
    const int attempts = Stream().attempts;
    errno = 0;
    // After closing, send fails with ENOTCONN before it reaches the stream.
    EXPECT_EQ(Send("later"), -1);
    EXPECT_EQ(errno, ENOTCONN);
    EXPECT_EQ(Stream().attempts, attempts);
}

TEST_F(ServiceQueue, QueuedBlockThatFailsForGoodClosesTheLink)
{
    WouldBlock();
    Send("queued");
    Stream().script.push_back({-1, ECONNRESET});
    EXPECT_EQ(m_service->handle_output(), -1); // the reactor then closes the link
    EXPECT_FALSE(m_service->is_connected());
    // This stands in for the reactor's reaction to -1. The close still happens only once in all.
    m_service->handle_close(ACE_INVALID_HANDLE, ACE_Event_Handler::WRITE_MASK);
    EXPECT_EQ(Stream().closes, 1);
}

TEST_F(ServiceQueue, NoMemoryForAQueueBlockGivesMinusOneAndEnomem)
{
    WouldBlock();
    AceLogCapture log; // ACE reports the block it could not build
    NoMemory noMemory;
    // The global allocator is swapped only around the send, and errno is read before the swap back
    // so that restoring cannot overwrite it.
    ACE_Allocator* const old = ACE_Allocator::instance(&noMemory);
    errno = 0;
    const int result = Send("bytes");
    const int error = errno;
    ACE_Allocator::instance(old);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(error, ENOMEM);
    // A failed allocation leaves nothing queued and the link up.
    EXPECT_EQ(m_service->QueuedBytes(), 0u);
    EXPECT_TRUE(m_service->is_connected());
}

TEST_F(ServiceQueue, EmptyMessageIsRefused)
{
    errno = 0;
    // A zero-length send fails with EINVAL and never reaches the stream.
    EXPECT_EQ(m_service->send("", 0), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(Stream().attempts, 0);
}

TEST_F(ServiceQueue, ReadsGoToTheHookWithTheirCountAndEndOfStreamDisconnects)
{
    // Traced: "abc" is a short read and gets a '\0' after it. The 10240-byte chunk fills the
    // buffer, so handle_input returns 1 and no '\0' follows.
    Stream().incoming = {"abc", std::string(10240, 'x')};
    EXPECT_EQ(m_service->handle_input(), 0);
    // A full buffer asks to be called again; that read does not wait, and
    // finding nothing is no end of stream.
    EXPECT_EQ(m_service->handle_input(), 1);
    EXPECT_EQ(m_service->handle_input(), 0);
    EXPECT_TRUE(m_service->is_connected());
    EXPECT_EQ(m_service->reads, (std::vector<std::string>{"abc", std::string(10240, 'x')}));
    EXPECT_EQ(m_service->zeroAfter, (std::vector<bool>{true, false}));

    // The fourth read has no time limit and finds nothing. That is end of stream, so handle_input
    // gives -1 and the link drops, making four reads in all.
    EXPECT_EQ(m_service->handle_input(), -1);
    EXPECT_FALSE(m_service->is_connected());
    EXPECT_EQ(Stream().reads, 4);
}
