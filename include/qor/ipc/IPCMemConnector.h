#pragma once

// The connecting side of ACE's shared-memory stream, with the handshake of
// ACE_MEM_Connector made safe: the whole connect keeps to its time limit,
// and the pool file named by the peer must be one that an acceptor of this
// user created for this port before the stream maps it. ACE's own connector
// waits without limit for the handshake and maps (creating it if need be)
// whatever file the peer names.

#include <ace/ACE.h>
#include <ace/INET_Addr.h>
#include <ace/Log_Msg.h>
#include <ace/MEM_Addr.h>
#include <ace/MEM_IO.h>
#include <ace/MEM_SAP.h>
#include <ace/MEM_Stream.h>
#include <ace/SOCK_Connector.h>
#include <ace/SOCK_Stream.h>
#include <ace/Time_Value.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace Qor::IPC::Memory
{
/// PEER_CONNECTOR for ACE_Connector<HANDLER, Connector>: synchronous
/// connects only, always from any local address.
class Connector : public ACE_SOCK_Connector
{
public:
    using PEER_ADDR = ACE_INET_Addr;
    using PEER_STREAM = ACE_MEM_Stream;

    Connector() : pool_options(ACE_DEFAULT_BASE_ADDR, 0) {}
    Connector(const Connector&) = delete;
    Connector& operator=(const Connector&) = delete;

    /// 0 when `stream` is connected and mapped; -1 otherwise (ETIME when
    /// the time ran out, EPROTO when the peer broke the handshake). A null
    /// `timeout` waits without limit.
    int connect(ACE_MEM_Stream& stream, const ACE_INET_Addr& remote,
                const ACE_Time_Value* timeout = nullptr,
                const ACE_Addr& local = ACE_Addr::sap_any, int reuse_addr = 0, int flags = 0,
                int perms = 0)
    {
        ACE_UNUSED_ARG(local);
        ACE_UNUSED_ARG(reuse_addr);
        ACE_UNUSED_ARG(flags);
        ACE_UNUSED_ARG(perms);
        const u_short port = remote.get_port_number();
        ACE_MEM_Addr here(port);
        if (!here.same_host(remote))
        {
            ACE_ERROR((LM_ERROR,
                       ACE_TEXT("(%P|%t) MEM_Connector can't connect to %C:%d which is not a ")
                       ACE_TEXT("local endpoint\n"),
                       remote.get_host_name(), port));
            errno = EINVAL;
            return -1;
        }
        deadline_type deadline(timeout);

        socket_holder socket;
        ACE_Time_Value left;
        if (!deadline.left(left) ||
            ACE_SOCK_Connector::connect(socket.stream, here.get_local_addr(), deadline.get(left)) ==
                -1)
            return fail("connect");
        int one = 1;
        socket.stream.set_option(IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        const ACE_HANDLE handle = socket.stream.get_handle();

        // The acceptor offers its signalling strategy; only the reactive
        // one exists here, and it is what we always answer.
        ACE_INT16 strategy = -1;
        if (!receive_all(handle, &strategy, sizeof strategy, deadline))
            return fail("receiving strategy");
        if (strategy != ACE_MEM_IO::Reactive && strategy != ACE_MEM_IO::MT)
            return fail("receiving strategy", EPROTO);
        strategy = ACE_MEM_IO::Reactive;
        if (!send_all(handle, &strategy, sizeof strategy, deadline))
            return fail("sending strategy");

        ACE_UINT16 length = 0;
        if (!receive_all(handle, &length, sizeof length, deadline))
            return fail("receiving shm filename length");
        if (length < 2 || length > MAXPATHLEN)
            return fail("receiving shm filename length", EPROTO);
        std::string name(length, '\0');
        if (!receive_all(handle, name.data(), name.size(), deadline))
            return fail("receiving shm filename");
        if (!is_pool_file(name, port))
            return fail("checking shm filename", EPROTO);
        name.pop_back();
        struct stat pool = {};
        pool_bytes = ::stat(name.c_str(), &pool) == 0 ? pool.st_size : 0;

        if (ACE::clr_flags(handle, ACE_NONBLOCK) == -1)
            return fail("connect");
        stream.set_handle(socket.release());
        return stream.init(name.c_str(), ACE_MEM_IO::Reactive, &pool_options);
    }

    /// Size of the pool file of the last connect, in bytes (the pool does
    /// not grow here); 0 before one.
    off_t pool_bytes = 0;

    /// Whether `name` (as received: with its terminating NUL) names a pool
    /// file that an acceptor of this user made for `port`: an absolute path
    /// whose last part has "_<port>_" in it, of an existing, non-empty
    /// regular file with one link, owned by this user.
    static bool is_pool_file(const std::string& name, u_short port)
    {
        if (name.size() < 2 || name.back() != '\0' || name.find('\0') != name.size() - 1 ||
            name.front() != '/')
            return false;
        const std::string path = name.substr(0, name.size() - 1);
        const std::string base = path.substr(path.rfind('/') + 1);
        if (base.find("_" + std::to_string(port) + "_") == std::string::npos)
            return false;
        struct stat st = {};
        return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
               st.st_uid == ::geteuid() && st.st_size > 0;
    }

private:
    // What is left of the caller's time limit, on a clock that never jumps.
    class deadline_type
    {
    public:
        explicit deadline_type(const ACE_Time_Value* timeout)
        {
            limited = timeout != nullptr;
            if (limited)
                end = std::chrono::steady_clock::now() +
                        std::chrono::microseconds(timeout->usec()) +
                        std::chrono::seconds(timeout->sec());
        }
        // False when the time is up; `rest_out` gets the rest (not set
        // without a limit).
        bool left(ACE_Time_Value& rest_out) const
        {
            if (!limited)
                return true;
            const auto rest = std::chrono::duration_cast<std::chrono::microseconds>(
                end - std::chrono::steady_clock::now());
            if (rest.count() <= 0)
            {
                errno = ETIME;
                return false;
            }
            rest_out.set(static_cast<time_t>(rest.count() / 1000000),
                     static_cast<suseconds_t>(rest.count() % 1000000));
            return true;
        }
        const ACE_Time_Value* get(const ACE_Time_Value& rest) const
        {
            return limited ? &rest : nullptr;
        }

    private:
        bool limited = false;
        std::chrono::steady_clock::time_point end{};
    };

    // Closes the handshake's socket unless it was handed to the stream.
    struct socket_holder
    {
        ACE_SOCK_Stream stream;
        socket_holder() = default;
        socket_holder(const socket_holder&) = delete;
        socket_holder& operator=(const socket_holder&) = delete;
        ~socket_holder() { stream.close(); }
        ACE_HANDLE release()
        {
            const ACE_HANDLE handle = stream.get_handle();
            stream.set_handle(ACE_INVALID_HANDLE);
            return handle;
        }
    };

    static bool receive_all(ACE_HANDLE handle, void* data, size_t size,
                            const deadline_type& deadline)
    {
        ACE_Time_Value left;
        if (!deadline.left(left))
            return false;
        size_t done = 0;
        const ssize_t got = ACE::recv_n(handle, data, size, deadline.get(left), &done);
        if (got == 0)
            errno = ECONNRESET; // the peer closed in the middle of the handshake
        return got == static_cast<ssize_t>(size) && done == size;
    }

    static bool send_all(ACE_HANDLE handle, const void* data, size_t size,
                         const deadline_type& deadline)
    {
        ACE_Time_Value left;
        if (!deadline.left(left))
            return false;
        size_t done = 0;
        return ACE::send_n(handle, data, size, deadline.get(left), &done) ==
                   static_cast<ssize_t>(size) &&
               done == size;
    }

    static int fail(const char* step, int error = 0)
    {
        if (error != 0)
            errno = error;
        const int saved = errno;
        ACE_DEBUG((LM_DEBUG, ACE_TEXT("(%P|%t) MEM_Connector::connect failed %C: %m\n"), step));
        errno = saved;
        return -1;
    }

    ACE_MEM_SAP::MALLOC_OPTIONS pool_options;
};
} // namespace Qor::IPC::Memory
