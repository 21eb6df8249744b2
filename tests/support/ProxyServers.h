#pragma once

#include "Subprocess.h"
#include "TempDir.h"

#include <functional>
#include <string>
#include <vector>

namespace TestSupport
{
// A TCP port on 127.0.0.1 that was free a moment ago (bound to port 0 and
// released), for programs that cannot listen on port 0 (tinyproxy, danted).
unsigned short FreeLoopbackPort();

// A proxy program listening on 127.0.0.1 with its configuration and log in a
// folder of its own. The destructor stops it by its pid, together with any
// children it forked (the process group it leads).
class ProxyProcess
{
public:
    ProxyProcess() = default;
    virtual ~ProxyProcess();
    ProxyProcess(const ProxyProcess&) = delete;
    ProxyProcess& operator=(const ProxyProcess&) = delete;

    unsigned short Port() const { return m_port; }
    // The proxy's own log, as written so far.
    std::string LogText() const;
    void Stop();

protected:
    // Where the program writes its log: a file its configuration names, or
    // one of its standard streams (sent to LogPath()).
    enum class Output
    {
        File,
        Stdout,
        Stderr
    };

    // Starts argv; true once ready() holds (waits at most 10 s).
    bool Launch(const std::vector<std::string>& argv, Output logTo,
                const std::function<bool()>& ready);
    std::string LogPath() const { return m_dir / "proxy.log"; }
    pid_t Pid() const { return m_process.Pid(); }

    TempDir m_dir;
    unsigned short m_port = 0;

private:
    Subprocess m_process;
};

// tinyproxy: an HTTP proxy that opens CONNECT tunnels to any port; with a
// user name it requires Basic authentication with user and password. Its log
// has "Request (file descriptor N): CONNECT host:port HTTP/1.1" for each
// tunnel asked for and "Established connection to host" once one is open.
class TinyProxy : public ProxyProcess
{
public:
    bool Start(const std::string& user = "", const std::string& password = "");
};

// danted: SOCKS4 and SOCKS5 without authentication. Its log names the
// protocol of each client ("using proxyprotocol socks_v4" or "socks_v5") and
// each connection it makes ("tcp/connect [: ... -> 127.0.0.1.<port>").
class DanteProxy : public ProxyProcess
{
public:
    bool Start();
};

// microsocks: SOCKS5 with user name and password. Its log has
// "client[N] 127.0.0.1: connected to HOST:PORT" for each connection it makes.
class MicroSocks : public ProxyProcess
{
public:
    bool Start(const std::string& user, const std::string& password);
};
} // namespace TestSupport
