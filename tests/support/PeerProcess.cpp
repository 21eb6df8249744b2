/*
 * Runs the reference client peer as a child process whose working folder, output and received
 * messages live in a TempDir owned by PeerProcess. Start turns Options into command-line flags,
 * then polls the peer's standard output for its "listening <port>" line to learn the port. Later
 * calls read the same files back: Messages reads the numbered dumps and PoolFolder scans standard
 * error. The destructor signals the peer and waits for it to end.
 */
#include "PeerProcess.h"

#include <csignal>
#include <glob.h>
#include <cstdio>
#include <sstream>

namespace TestSupport
{
std::set<std::string> AcceptorPoolFiles()
{
    std::set<std::string> files;
    glob_t found{};
    // glob returns non-zero when nothing matches, so an empty set means no file matched or glob
    // failed.
    if (::glob("/tmp/MEM_Acceptor_*", 0, nullptr, &found) == 0)
        for (size_t i = 0; i < found.gl_pathc; ++i)
            files.insert(found.gl_pathv[i]);
    ::globfree(&found);
    return files;
}

PeerProcess::~PeerProcess()
{
    if (!m_process.Running())
        return;
    m_process.Kill(SIGTERM);
    // After SIGTERM the peer gets 5 s to clean up before the uncatchable SIGKILL.
    if (!m_process.Wait(std::chrono::seconds(5)))
        m_process.Kill(SIGKILL);
}

bool PeerProcess::Start(const Options& options, std::chrono::milliseconds ready)
{
    Subprocess::Options run;
    run.argv = {TARNWICK_CLIENT_PEER, "--port", std::to_string(options.port), "--dump",
                m_dir.MakeDirs("messages"), "--timeout", std::to_string(options.timeoutSeconds)};
    // Each zero value leaves its flag out, so the peer keeps its own default.
    if (options.poolSize > 0)
        run.argv.insert(run.argv.end(), {"--pool-size", std::to_string(options.poolSize)});
    if (options.closeAfter > 0)
        run.argv.insert(run.argv.end(), {"--close-after", std::to_string(options.closeAfter)});
    if (options.abortAfter > 0)
        run.argv.insert(run.argv.end(), {"--abort-after", std::to_string(options.abortAfter)});
    for (const std::string& text : options.send)
        run.argv.insert(run.argv.end(), {"--send", text});
    if (options.sendBytes > 0)
        run.argv.insert(run.argv.end(), {"--send-bytes", std::to_string(options.sendBytes)});
    run.argv.insert(run.argv.end(), options.extraArgs.begin(), options.extraArgs.end());
    run.stdoutPath = m_dir / "stdout";
    run.stderrPath = m_dir / "stderr";
    run.cwd = m_dir.Path();
    if (!m_process.Start(run))
        return false;

    unsigned port = 0;
    const bool listening = WaitUntil(
        [&] {
            const std::string output = Output();
            // A whole line is required before parsing, so a partly written "listening 4" is not
            // read as port 4 when the full line will be "listening 4321".
            return output.find('\n') != std::string::npos &&
                   std::sscanf(output.c_str(), "listening %u", &port) == 1;
        },
        ready);
    // A parsed 0, or anything above 65535, cannot be a real port and would not fit an unsigned
    // short.
    if (!listening || port == 0 || port > 65535)
        return false;
    m_port = static_cast<unsigned short>(port);
    return true;
}

bool PeerProcess::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) const
{
    return WaitUntil([&] { return Output().find(text) != std::string::npos; }, timeout);
}

std::optional<ExitStatus> PeerProcess::Wait(std::chrono::milliseconds timeout)
{
    return m_process.Wait(timeout);
}

std::vector<std::string> PeerProcess::Messages() const
{
    std::vector<std::string> messages;
    // Dumps are numbered from 001.bin, and the first missing number ends the list. With 001.bin
    // and 002.bin present and 003.bin missing, two messages are returned.
    for (unsigned number = 1;; ++number)
    {
        char name[32];
        std::snprintf(name, sizeof name, "messages/%03u.bin", number);
        const std::string path = m_dir / name;
        if (!FileExists(path))
            return messages;
        messages.push_back(ReadFile(path));
    }
}

std::string PeerProcess::Output() const
{
    return ReadFile(m_dir / "stdout");
}

std::string PeerProcess::Errors() const
{
    return ReadFile(m_dir / "stderr");
}

std::string PeerProcess::PoolFolder() const
{
    const std::string prefix = "pool folder ";
    const std::string errors = Errors();
    const auto start = errors.find(prefix);
    if (start == std::string::npos)
        return {};
    const auto end = errors.find('\n', start);
    // With no newline after the prefix, end is npos, and the folder runs to the end of the error
    // text.
    return errors.substr(start + prefix.size(), end - start - prefix.size());
}
} // namespace TestSupport
