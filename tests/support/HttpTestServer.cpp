/*
 * Starts the Python test server as a child process and learns its port from the first line it
 * prints. The other methods build URLs on that port and read the server's request log.
 */
#include "HttpTestServer.h"

#include <chrono>
#include <cstdlib>

using namespace std::chrono_literals;

namespace TestSupport
{
bool HttpTestServer::Start(const std::string& root, unsigned short port,
                           const std::map<std::string, std::string>& aliases)
{
    Subprocess::Options options;
    options.argv = {TARNWICK_PYTHON, TARNWICK_HTTP_SERVER_SCRIPT, "--port", std::to_string(port),
                    "--root", root, "--log", m_dir / "requests.log"};
    for (const auto& [path, route] : aliases)
        options.argv.insert(options.argv.end(), {"--alias", path + "=" + route});
    options.stdoutPath = m_dir / "stdout";
    options.stderrPath = m_dir / "stderr";
    if (!m_process.Start(options))
        return false;

    std::string announced;
    // Polls standard output for up to 10 s until a full line appears or the process has exited;
    // the line must begin with "PORT ", e.g. "PORT 8080" gives 8080.
    const bool listening = WaitUntil(
        [&] {
            announced = ReadFile(options.stdoutPath);
            return announced.find('\n') != std::string::npos || m_process.Wait(0ms).has_value();
        },
        10s);
    if (!listening || announced.compare(0, 5, "PORT ") != 0)
        return false;
    m_port = static_cast<unsigned short>(std::atoi(announced.c_str() + 5));
    // atoi yields 0 for a malformed number, which counts as a failed start.
    return m_port != 0;
}

std::string HttpTestServer::Url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

std::string HttpTestServer::LogText() const
{
    return ReadFile(m_dir / "requests.log");
}

int HttpTestServer::ConnectionCount() const
{
    const std::string log = LogText();
    int count = 0;
    // Counts each occurrence of the connection marker; searching from pos + 1 moves past the one
    // just found.
    for (size_t pos = log.find("* connection from "); pos != std::string::npos;
         pos = log.find("* connection from ", pos + 1))
        ++count;
    return count;
}
} // namespace TestSupport
