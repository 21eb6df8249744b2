#pragma once

#include "Subprocess.h"
#include "TempDir.h"

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace TestSupport
{
// Shared-memory files an ACE acceptor left in /tmp (ACE's default place;
// a crashed end leaves them behind).
std::set<std::string> AcceptorPoolFiles();

// The reference client peer (tarnwick-client-peer) run as a child process,
// with its output and the messages it received in a temporary folder.
class PeerProcess
{
public:
    struct Options
    {
        unsigned short port = 0; // 0: any free port; Port() tells which
        size_t poolSize = 0;     // 0: the peer's default
        unsigned closeAfter = 0; // 0: read until the end of the stream
        unsigned abortAfter = 0; // non-zero: end after that many messages, link left open
        std::vector<std::string> send;
        size_t sendBytes = 0;
        unsigned timeoutSeconds = 30;
        std::vector<std::string> extraArgs;
    };

    PeerProcess() = default;
    // Stops a peer still running (SIGTERM, then SIGKILL), so that it
    // removes its shared-memory files.
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // Starts the peer and waits at most `ready` for it to listen.
    bool Start(const Options& options,
               std::chrono::milliseconds ready = std::chrono::seconds(10));
    unsigned short Port() const { return m_port; }

    // Waits at most `timeout` until the peer's output holds `text`.
    bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) const;
    // Waits at most `timeout` for the peer to end.
    std::optional<ExitStatus> Wait(std::chrono::milliseconds timeout);
    // Sends the peer a signal (SIGTERM ends a --keep-listening peer).
    void Kill(int signal) { m_process.Kill(signal); }

    // Exactly the bytes of each message received so far, in order.
    std::vector<std::string> Messages() const;
    std::string Output() const;
    std::string Errors() const;
    // The folder of the peer's shared-memory files (gone once it ended).
    std::string PoolFolder() const;

private:
    TempDir m_dir;
    Subprocess m_process;
    unsigned short m_port = 0;
};
} // namespace TestSupport
