#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace TestSupport
{
// How a child process ended.
struct ExitStatus
{
    bool exited = false; // false: killed by a signal
    int code = 0;        // exit status, or the signal number
    long maxRssKb = 0;   // peak resident memory of the process (its own, not its children's)
};

// A child process started without a shell. Its standard output and error go
// to files; the destructor kills it (by its own pid) and reaps it.
class Subprocess
{
public:
    struct Options
    {
        std::vector<std::string> argv;
        std::map<std::string, std::string> env; // added or replaced
        std::vector<std::string> unsetEnv;
        std::string stdinPath = "/dev/null";
        std::string stdoutPath = "/dev/null";
        std::string stderrPath = "/dev/null";
        std::string cwd;
    };

    Subprocess() = default;
    ~Subprocess();
    Subprocess(const Subprocess&) = delete;
    Subprocess& operator=(const Subprocess&) = delete;

    bool Start(const Options& options);
    // Waits at most `timeout` for the process to end.
    std::optional<ExitStatus> Wait(std::chrono::milliseconds timeout);
    void Kill(int signal);
    pid_t Pid() const { return m_pid; }
    bool Running() const { return m_pid > 0; }

private:
    pid_t m_pid = -1;
};

// Starts, waits at most `timeout`, and kills on time-out (which fails the
// result: exited == false, code == SIGKILL).
ExitStatus RunProcess(const Subprocess::Options& options, std::chrono::milliseconds timeout);

// What a program wrote to its standard output and error, and how it ended.
struct CapturedRun
{
    ExitStatus status;
    std::string out;
    std::string err;
};

// RunProcess with the program's standard output and error caught in a
// folder of its own (`options`' paths are replaced) and read back.
CapturedRun RunCaptured(Subprocess::Options options, std::chrono::milliseconds timeout);

// Polls `predicate` every few milliseconds until it holds or `timeout` ends.
template <class Predicate>
bool WaitUntil(Predicate predicate, std::chrono::milliseconds timeout);

std::string ReadFile(const std::string& path);
bool WriteFile(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);
void SleepFor(std::chrono::milliseconds duration);
} // namespace TestSupport

template <class Predicate>
bool TestSupport::WaitUntil(Predicate predicate, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!predicate())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        SleepFor(std::chrono::milliseconds(5));
    }
    return true;
}
