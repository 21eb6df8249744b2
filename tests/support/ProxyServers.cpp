/*
 * Starts real proxy programs on the loopback address for tests. Each subclass writes its
 * configuration into the object's TempDir, picks or discovers a port, and hands Launch the
 * argument list together with a readiness check. That check reads the proxy's log or probes its
 * port. Launch runs the child through Subprocess with one of its streams captured as the log. Stop
 * kills the process group the child leads.
 */
#include "ProxyServers.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <netinet/in.h>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace TestSupport
{
namespace
{
const char* const kTinyProxy = "/usr/bin/tinyproxy";
const char* const kDanted = "/usr/sbin/danted";
const char* const kMicroSocks = "/usr/bin/microsocks";

sockaddr_in Loopback(unsigned short port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A probe connection that is closed at once; success means something accepts on the port.
bool Accepts(unsigned short port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    const sockaddr_in address = Loopback(port);
    const bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// The port of a TCP socket that process `pid` listens on, found through its
// open descriptors and the kernel's table of sockets; 0 when none is open.
unsigned short ListeningPortOf(pid_t pid)
{
    std::set<std::string> inodes;
    // Each socket descriptor under /proc/<pid>/fd is a link whose text reads "socket:[inode]", and
    // these inodes tie the table rows below to this process.
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    if (DIR* dir = ::opendir(fds.c_str()))
    {
        while (const dirent* entry = ::readdir(dir))
        {
            char target[64] = {};
            const std::string link = fds + "/" + entry->d_name;
            // readlink does not terminate the text and returns -1 on error. The zeroed buffer
            // keeps one byte spare, and an error gives an empty text.
            const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
            const std::string text(target, n > 0 ? static_cast<size_t>(n) : 0);
            if (text.rfind("socket:[", 0) == 0)
                inodes.insert(text.substr(8, text.size() - 9));
        }
        ::closedir(dir);
    }
    // Lines: "sl local_address rem_address st ... inode", addresses as
    // HEXIP:HEXPORT, state 0A for a listener.
    std::istringstream table(ReadFile("/proc/" + std::to_string(pid) + "/net/tcp"));
    std::string line;
    // The first line of the table is a header and is skipped.
    std::getline(table, line);
    while (std::getline(table, line))
    {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
            timeout >> inode;
        const size_t colon = local.find(':');
        if (state == "0A" && inodes.count(inode) != 0 && colon != std::string::npos)
            return static_cast<unsigned short>(std::stoul(local.substr(colon + 1), nullptr, 16));
    }
    return 0;
}
} // namespace

unsigned short FreeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return 0;
    // Binding to port 0 makes the kernel pick a free port, which getsockname then reports.
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    unsigned short port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    // 0 when socket, bind or getsockname failed.
    return port;
}

ProxyProcess::~ProxyProcess()
{
    Stop();
}

void ProxyProcess::Stop()
{
    if (!m_process.Running())
        return;
    // The group is still ours while its leader is unreaped.
    ::kill(-m_process.Pid(), SIGKILL);
    // Once the leader is reaped, the Subprocess no longer counts as running, so a second Stop or
    // the destructor returns early.
    m_process.Wait(10s);
}

std::string ProxyProcess::LogText() const
{
    return ReadFile(LogPath());
}

bool ProxyProcess::Launch(const std::vector<std::string>& argv, Output logTo,
                          const std::function<bool()>& ready)
{
    Subprocess::Options options;
    options.argv = argv;
    // The stream that carries the log goes to LogPath, and the other stream goes to a separate
    // file in the folder.
    options.stdoutPath = logTo == Output::Stdout ? LogPath() : m_dir / "stdout";
    options.stderrPath = logTo == Output::Stderr ? LogPath() : m_dir / "stderr";
    if (!m_process.Start(options))
        return false;
    // Polling also stops when the process exits. Wait(0ms) reaps it and Running turns false, so a
    // proxy that dies at startup fails at once rather than after 10 s.
    return WaitUntil([&] { return ready() || m_process.Wait(0ms).has_value(); }, 10s) &&
           m_process.Running();
}

bool TinyProxy::Start(const std::string& user, const std::string& password)
{
    m_port = FreeLoopbackPort();
    std::string config =
        "Listen 127.0.0.1\nPort " + std::to_string(m_port) + "\nAllow 127.0.0.1\nLogLevel Info\n";
    if (!user.empty())
        config += "BasicAuth " + user + " " + password + "\n";
    const std::string configPath = m_dir / "tinyproxy.conf";
    // A port of 0 means no free port was found, and Start fails before anything is launched.
    if (m_port == 0 || !WriteFile(configPath, config))
        return false;
    // In the foreground (-d) tinyproxy logs to standard output.
    return Launch({kTinyProxy, "-d", "-c", configPath}, Output::Stdout,
                  [&] { return LogText().find("Accepting connections") != std::string::npos; });
}

bool DanteProxy::Start()
{
    m_port = FreeLoopbackPort();
    // debug: 1 makes danted name the SOCKS version each client used.
    const std::string config = "logoutput: " + LogPath() + "\n" +
                               "debug: 1\n"
                               "internal: 127.0.0.1 port = " +
                               std::to_string(m_port) + "\n" +
                               "external: 127.0.0.1\n"
                               "clientmethod: none\n"
                               "socksmethod: none\n"
                               "client pass {\n  from: 127.0.0.0/8 to: 0.0.0.0/0\n}\n"
                               "socks pass {\n  from: 127.0.0.0/8 to: 0.0.0.0/0\n"
                               "  log: connect disconnect error\n}\n";
    const std::string configPath = m_dir / "danted.conf";
    if (m_port == 0 || !WriteFile(configPath, config))
        return false;
    return Launch({kDanted, "-f", configPath, "-p", m_dir / "danted.pid"}, Output::File,
                  [&] { return LogText().find(" running") != std::string::npos; });
}

bool MicroSocks::Start(const std::string& user, const std::string& password)
{
    // microsocks takes port 0 and binds before it serves, so the port it
    // listens on is its own pick. It logs each connection it makes to
    // standard error.
    return Launch({kMicroSocks, "-i", "127.0.0.1", "-p", "0", "-u", user, "-P", password},
                  Output::Stderr,
                  [&]
                  {
                      // Rechecked on every poll: until the listening socket exists,
                      // ListeningPortOf gives 0 and readiness stays false. Accepts then confirms
                      // that the listener answers.
                      m_port = ListeningPortOf(Pid());
                      return m_port != 0 && Accepts(m_port);
                  });
}
} // namespace TestSupport
