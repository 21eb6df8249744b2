#pragma once

#include "Subprocess.h"
#include "TempDir.h"

#include <map>
#include <string>

namespace TestSupport
{
// The local HTTP server of the tests (tests/support/http_server.py) on
// 127.0.0.1. It serves the files under a folder for GET and has scripted
// paths: /status/404, /status/500, /stall, /stall-after-headers, /cutoff,
// /slow?seconds=S, /big?bytes=N[&length=none], /endless, /trickle?every=S,
// /redirect?to=URL (a 302), /hold?until=PATH (answers once the file PATH
// exists); other methods (a CONNECT) get 502. Its log
// holds "* connection from ..." per accepted connection, then each request's
// line and headers, then an empty line. The destructor stops the process by
// its pid.
class HttpTestServer
{
public:
    HttpTestServer() = default;
    ~HttpTestServer() = default;
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    // Starts serving root on port (0: a free one); true once it listens
    // (waits at most 10 s). Each alias answers GET of a path as a scripted
    // path (with its query) would: {"/a.xml", "/stall"}.
    bool Start(const std::string& root, unsigned short port = 0,
               const std::map<std::string, std::string>& aliases = {});
    unsigned short Port() const { return m_port; }
    // "http://127.0.0.1:<port>" + path
    std::string Url(const std::string& path) const;
    std::string LogText() const;
    // Connections accepted so far.
    int ConnectionCount() const;

private:
    TempDir m_dir;
    Subprocess m_process;
    unsigned short m_port = 0;
};
} // namespace TestSupport
