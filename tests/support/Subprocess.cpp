/*
 * Forks and executes child processes directly, with a composed environment and redirected standard
 * streams, and reaps them by pid. Start copies the parent's environment, applies unsetEnv and then
 * env, and runs argv[0] as a path. Wait polls wait4 without blocking so callers can time out.
 * RunProcess and RunCaptured wrap the pair, killing the child on time-out.
 */
#include "Subprocess.h"

#include "TempDir.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace TestSupport
{
Subprocess::~Subprocess()
{
    if (m_pid > 0)
    {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
}

bool Subprocess::Start(const Options& options)
{
    // One child at a time: Start fails while an earlier child is still unreaped.
    if (options.argv.empty() || m_pid > 0)
        return false;

    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e)
    {
        const std::string item(*e);
        const auto eq = item.find('=');
        if (eq != std::string::npos)
            env[item.substr(0, eq)] = item.substr(eq + 1);
    }
    // Removals come before additions, so a name in both unsetEnv and env ends with env's value.
    for (const auto& name : options.unsetEnv)
        env.erase(name);
    for (const auto& [name, value] : options.env)
        env[name] = value;

    std::vector<std::string> envItems;
    for (const auto& [name, value] : env)
        envItems.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& item : envItems)
        envp.push_back(item.data());
    envp.push_back(nullptr);
    // execve needs mutable char pointers, so argv is copied and every string is built before fork.
    std::vector<std::string> argvCopy = options.argv;
    std::vector<char*> argv;
    for (auto& arg : argvCopy)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0)
    {
        ::setpgid(0, 0);
        const int out = ::open(options.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(options.stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = ::open(options.stdinPath.c_str(), O_RDONLY);
        // Exit 126 reports a redirection or chdir failure and 127 a failed execve. argv[0] is used
        // as a path with no PATH search, so a bare program name fails.
        if (out < 0 || err < 0 || in < 0)
            ::_exit(126);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0)
            ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    m_pid = pid;
    return true;
}

std::optional<ExitStatus> Subprocess::Wait(std::chrono::milliseconds timeout)
{
    if (m_pid <= 0)
        return std::nullopt;
    int status = 0;
    rusage usage{};
    const bool ended = WaitUntil(
        [&] { return ::wait4(m_pid, &status, WNOHANG, &usage) == m_pid; }, timeout);
    if (!ended)
        return std::nullopt;
    // Once the child is reaped, the pid is cleared, so Running is false and the destructor sends
    // no signal.
    m_pid = -1;
    ExitStatus result;
    result.exited = WIFEXITED(status);
    // For a signalled child, code holds the signal number: a child killed by SIGKILL gives exited
    // false and code 9.
    result.code = result.exited ? WEXITSTATUS(status) : WTERMSIG(status);
    result.maxRssKb = usage.ru_maxrss;
    return result;
}

void Subprocess::Kill(int signal)
{
    if (m_pid > 0)
        ::kill(m_pid, signal);
}

ExitStatus RunProcess(const Subprocess::Options& options, std::chrono::milliseconds timeout)
{
    Subprocess process;
    if (!process.Start(options))
        return {false, -1};
    if (auto status = process.Wait(timeout))
        return *status;
    process.Kill(SIGKILL);
    // Reaps the killed child; if it still has not ended after 5 s, the Subprocess destructor kills
    // and reaps it.
    process.Wait(std::chrono::seconds(5));
    return {false, SIGKILL};
}

CapturedRun RunCaptured(Subprocess::Options options, std::chrono::milliseconds timeout)
{
    TempDir dir;
    options.stdoutPath = dir / "out";
    options.stderrPath = dir / "err";
    CapturedRun run;
    run.status = RunProcess(options, timeout);
    run.out = ReadFile(dir / "out");
    run.err = ReadFile(dir / "err");
    return run;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // A missing or unreadable file gives an empty string.
    text << in.rdbuf();
    return text.str();
}

bool WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    // False when the file could not be opened or written.
    return static_cast<bool>(out);
}

bool FileExists(const std::string& path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

void SleepFor(std::chrono::milliseconds duration)
{
    std::this_thread::sleep_for(duration);
}
} // namespace TestSupport
